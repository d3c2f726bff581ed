#!/usr/bin/python3
"""A notes root for bench/notes: 10,000 notes in 500 folders (50 notebooks
of nine sub-notebooks each, 20 notes in each folder), about 65 MB of Chinese
and English lines. The words "Quokka" (in three letter cases) and "袋鼠岛"
each stand on a line of 1 % of the notes, in the middle of the body, so a
search for either has about 100 hits, under the answer's cap of 200.

    make_tree.py ROOT      prints the number of note bytes written

The same tree every time (a fixed seed)."""
import os
import random
import sys

NOTEBOOKS, SUBS, NOTES = 50, 9, 20
TARGET = 6500  # bytes a note, on average

rnd = random.Random(46)
ZH = ("会议 纪要 项目 进度 需求 评审 设计 文档 测试 发布 版本 问题 修复 性能 优化 用户 反馈 数据 "
      "分析 报告 计划 目标 风险 资源 预算 团队 沟通 协作 接口 服务 部署 监控 日志 告警 配置 "
      "笔记 想法 读书 摘录 总结 复盘 周报 月报 日程 安排 提醒 学习 课程 练习").split()
EN = ("meeting notes project progress review design document test release version issue fix "
      "performance user feedback data analysis report plan goal risk budget team service deploy "
      "monitor log alert config idea reading summary weekly schedule remind study course the a of "
      "and to in for with on by from this that we will should could").split()


def zh_line():
    return "，".join("".join(rnd.choice(ZH) for _ in range(rnd.randint(2, 5))) for _ in range(rnd.randint(3, 8))) + "。"


def en_line():
    words = [rnd.choice(EN) for _ in range(rnd.randint(8, 20))]
    words[0] = words[0].capitalize()
    return " ".join(words) + "."


# A pool of lines keeps the generation quick; the notes draw from it.
POOL = [zh_line() for _ in range(3000)] + [en_line() for _ in range(3000)]


def body(plant):
    lines, size = [], 0
    want = rnd.randint(TARGET - 1500, TARGET + 1500)
    while size < want:
        line = rnd.choice(POOL)
        if rnd.random() < 0.1:
            line = "## " + line[:24]
        lines.append(line)
        size += len(line.encode()) + 1
    if plant:
        lines.insert(len(lines) // 2, plant)
    return "\n".join(lines) + "\n"


def main():
    root = sys.argv[1]
    total = 0
    n = 0
    for b in range(NOTEBOOKS):
        top = ("项目 %02d" % b) if b % 2 else ("project-%02d" % b)
        folders = [top] + [os.path.join(top, ("子目录 %d" % s) if s % 2 else ("part %d" % s)) for s in range(SUBS)]
        for folder in folders:
            path = os.path.join(root, folder)
            os.makedirs(path, exist_ok=True)
            for i in range(NOTES):
                plant = None
                if n % 100 == 37:
                    plant = "今天在 " + ("Quokka", "QUOKKA", "quokka")[n // 100 % 3] + " 旁边 met a friend."
                elif n % 100 == 71:
                    plant = "Trip to 袋鼠岛 next spring, 记得订票。"
                name = ("周报 %05d" % n) if n % 2 else ("note %05d" % n)
                ext = ".markdown" if n % 50 == 3 else ".md"
                data = body(plant).encode()
                with open(os.path.join(path, name + ext), "wb") as f:
                    f.write(data)
                total += len(data)
                n += 1
    print(total)


main()
