// search_keys over 2,000 names like those of a search panel: hidden dock items
// and installed applications, Chinese, English and mixed. Target: under 5 ms
// for the whole list (the page waits for the keys before it draws).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "pinyin/pinyin.h"

namespace tavix::embedded {
std::string_view pinyin_table();
}

namespace {

std::vector<std::string> realistic_names() {
  static const char* kBase[] = {
      "微信", "企业微信", "钉钉", "飞书", "腾讯会议", "网易云音乐", "QQ音乐", "酷狗音乐", "百度网盘",
      "阿里云盘", "迅雷", "WPS Office", "记事本", "画图", "计算器", "命令提示符", "任务管理器",
      "控制面板", "设置", "文件资源管理器", "截图工具", "远程桌面连接", "有道词典", "搜狗输入法",
      "爱奇艺", "优酷", "哔哩哔哩", "抖音", "今日头条", "知乎", "淘宝", "京东", "拼多多", "美团",
      "支付宝", "重庆银行", "招商银行", "中国建设银行", "行政审批系统", "音乐播放器", "Visual Studio Code",
      "VS Code", "Google Chrome", "Microsoft Edge", "Firefox", "7-Zip", "Notepad++", "Git Bash",
      "Docker Desktop", "Postman", "Steam", "OBS Studio", "微信WeChat", "向日葵远程控制", "TeamViewer",
      "福昕PDF阅读器", "Adobe Photoshop 2024", "剪映专业版", "腾讯QQ", "网易邮箱大师", "Foxmail",
      "敦煌湛江", "长沙银行", "重要文件夹", "说明文档", "会计软件", "银行流水", "乐高教育",
      "内部管理平台", "项目看板", "运维监控", "数据大屏", "服务器状态", "日志查询", "单点登录",
  };
  static const char* kSuffix[] = {"", " 2", "（测试）", " Beta", "助手", "工具", " - 副本", "Pro"};
  std::vector<std::string> names;
  names.reserve(2000);
  for (size_t i = 0; names.size() < 2000; ++i) {
    std::string n = kBase[i % std::size(kBase)];
    n += kSuffix[(i / std::size(kBase)) % std::size(kSuffix)];
    names.push_back(std::move(n));
  }
  return names;
}

void BM_SearchKeys2000(benchmark::State& state) {
  const auto& map = tavix::pinyin::pinyin_map();  // built before timing, as after the first call
  const auto names = realistic_names();
  for (auto _ : state) {
    std::string json = tavix::pinyin::search_keys_json(names, map);
    benchmark::DoNotOptimize(json);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(names.size()));
}
BENCHMARK(BM_SearchKeys2000)->Unit(benchmark::kMillisecond);

// The one-time cost of the first search_keys call: building the map.
void BM_BuildTable(benchmark::State& state) {
  for (auto _ : state) {
    auto m = tavix::pinyin::PinyinMap::parse(tavix::embedded::pinyin_table());
    benchmark::DoNotOptimize(m);
  }
}
BENCHMARK(BM_BuildTable)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
