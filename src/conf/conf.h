// The data-folder report of the settings page: what the program keeps in its
// two data folders, from two fixed tables of names. Only the names in the
// tables are reported; every call looks at the disk again.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/paths.h"
#include "core/result.h"

namespace tavix::conf {

// One row of a folder's table (the configuration folder has 22, the local
// data folder 2; conf.cpp holds them).
struct DataFile {
  const char* name;
  const char* description;  // Chinese; shown through tr()
  bool dir;
};

struct ConfEntry {
  std::string name;
  std::string label;
  std::string path;
  bool dir = false;
  bool exists = false;
  uint64_t size = 0;       // files only
  uint32_t children = 0;   // folders only; 0 when the listing fails
  uint64_t modified = 0;   // seconds since the Unix epoch; 0 when missing or before it
};

struct ConfGroup {
  std::string label;
  std::string path;
  std::vector<ConfEntry> entries;
};

struct ConfReport {
  std::vector<ConfGroup> groups;  // the configuration folder first, then the local data folder
};

// Builds the report for the two folders as resolved (an error fails the
// report with "找不到配置目录：{e}" or "找不到本机数据目录：{e}").
Result<ConfReport> config_report(const Result<std::filesystem::path>& config_dir,
                                 const Result<std::filesystem::path>& local_dir);

// The report as the page command answers it: compact JSON, fields in order.
std::string to_json(const ConfReport& report);

// The page command `config_files` on the program's own data folders.
Result<std::string> config_files(const Paths& paths);

}  // namespace tavix::conf
