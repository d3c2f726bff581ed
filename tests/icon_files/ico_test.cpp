// Icons out of files: program resources, shell links, .ico files, the
// naming and writing of the result, and the pixel repair, through
// extract_icon_from as the dialog command runs it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <fstream>
#include <map>

#include "core/fileio.h"
#include "icon_files/extract.h"
#include "icon_files/ico_file.h"
#include "icon_files/icon_files.h"
#include "icon_files/icon_pixels.h"
#include "icon_files/pe_icons.h"
#include "icon_files/shell_link.h"
#include "support/temp_dir.h"
#include "icon_files/link_writer.h"
#include "support/source_paths.h"

namespace tavix::icon_files {
namespace {

namespace fs = std::filesystem;
using testing::LinkParts;
using testing::make_link;

// Expected results are files in this folder, compared byte for byte with what the extraction
// produces.
const fs::path kFix = fs::path(tavix::testing::fixtures_dir()) / "ico";

std::string slurp(const fs::path& p) { return read_file(p).bytes; }

// The folders are made first because ofstream creates none. The stream is a temporary, so the file
// is flushed and closed before the call returns, and a second call on the same path replaces the
// old bytes.
void put(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// What the desktop would show for a file's type, made recognisable.
const std::string kTypeIcon = *pixels_to_ico(IconPixels{2, 2, std::string(16, '\x42')});

// The callbacks from env() hold a pointer to this rig, so an ExtractEnv must not outlive it.
// Variables are looked up when asked for, so vars may still be filled after env(). No program_dir
// is set here; tests that need one set it on their copy.
struct Rig {
  tavix::testing::TempDir dir;
  std::map<std::string, std::string> vars;
  ExtractEnv env() {
    ExtractEnv e;
    e.config = dir.path() / "config";
    e.env = [this](std::string_view n) -> std::optional<std::string> {
      auto it = vars.find(std::string(n));
      // An unset variable is reported as nullopt, not as an empty string, because the expansion
      // treats the two differently.
      return it == vars.end() ? std::nullopt : std::optional<std::string>(it->second);
    };
    // Every path gets the same picture, so a result equal to kTypeIcon shows that the last
    // fallback was reached.
    e.type_icon = [](const fs::path&) { return std::optional<std::string>(kTypeIcon); };
    return e;
  }
};

// Each group of the fixture module holds one picture of its own identifier's
// colour; a group comes out as the very .ico it was built from.
TEST(ProgramIcons, GroupChosenByIndexOrIdentifier) {
  // Without use_index the index has no effect: 0 and 4 both give group 1. With it, a value from 0
  // up is a position (3 gives group 16, and 5 is past the end), while a negative one is a negated
  // identifier: -16 gives group 16, and -2 gives nothing because no group has that identifier.
  // -70000 is outside the 16-bit range of identifiers.
  struct Case {
    const char* module;
    bool use_index;
    int index;
    int want;  // group identifier, 0: none
  } cases[] = {
      {"groups.dll", false, 0, 1},   {"groups.dll", false, 4, 1},  {"groups.dll", true, 0, 1},
      {"groups.dll", true, 3, 16},   {"groups.dll", true, 4, 20},  {"groups.dll", true, 5, 0},
      {"groups.dll", true, -16, 16}, {"groups.dll", true, -2, 0},  {"groups.dll", true, -70000, 0},
      {"groups32.dll", true, 3, 16}, {"groups32.dll", true, -7, 7}, {"noicons.dll", false, 0, 0},
      {"groups.rc", false, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.module) + " " + std::to_string(c.index));
    auto got = group_icon_to_ico(kFix / c.module, c.use_index, c.index);
    if (c.want == 0) {
      EXPECT_FALSE(got);
    } else {
      ASSERT_TRUE(got);
      EXPECT_EQ(*got, slurp(kFix / ("group" + std::to_string(c.want) + ".ico")));
    }
  }
}

TEST(ProgramIcons, EveryImageOfTheGroupInItsSizesAndDepths) {
  auto got = group_icon_to_ico(kFix / "sizes.exe", false, 0);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, slurp(kFix / "sizes.ico"));
  EXPECT_EQ(ico_sizes_text(*got), "256, 48, 32, 16");
}

TEST(ProgramIcons, DamagedModulesGiveNothing) {
  tavix::testing::TempDir dir;
  std::string pe = slurp(kFix / "groups.dll");
  // A cut at 2 leaves only the signature, and 0x40 leaves the DOS header, whose last field points
  // to a PE header that is no longer there. The two longer cuts end further into the module.
  for (std::size_t cut : {std::size_t{2}, std::size_t{0x40}, std::size_t{0x100}, pe.size() / 2}) {
    put(dir / "cut.dll", pe.substr(0, cut));
    EXPECT_FALSE(group_icon_to_ico(dir / "cut.dll", false, 0)) << cut;
  }
}

// Shortcuts through the whole extraction: icon location (quoted, with a
// reference), the target, then the type icon.
TEST(Shortcuts, IconLocationThenTargetThenTypeIcon) {
  const std::string groups = (kFix / "groups.dll").string();
  const std::string target = (kFix / "target.exe").string();
  // The link fields are icon location, index, target and the location in the environment block. In
  // the out-of-range case groups.dll has no position 9, so the target is used, and its own icon is
  // taken without applying index 9 to it. A folder as target holds no icon, which leaves the type
  // icon.
  struct Case {
    const char* what;
    LinkParts link;
    std::string want;
  } cases[] = {
      {"quoted location, index 3", {"  \"" + groups + "\" ", 3, target, ""}, slurp(kFix / "group16.ico")},
      {"reference, index -16", {"%FIXTURES%/groups.dll", -16, "", ""}, slurp(kFix / "group16.ico")},
      {"an .ico location", {kFix.string() + "/group7.ico", 0, "", ""}, slurp(kFix / "group7.ico")},
      {"empty location: target at the link's index", {"", 0, target, ""}, slurp(kFix / "target.ico")},
      {"location out of range: target's smallest", {groups, 9, target, ""}, slurp(kFix / "target.ico")},
      {"location in the environment block", {"", -3, "", "%FIXTURES%/groups.dll"}, slurp(kFix / "group3.ico")},
      {"folder target: type icon", {groups, 9, kFix.string(), ""}, kTypeIcon},
      {"no location, no target", {"", 0, "", ""}, kTypeIcon},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets a new rig, so an icon written by an earlier case cannot compete for the same
    // file name.
    Rig rig;
    rig.vars["FIXTURES"] = kFix.string();
    put(rig.dir / "App.lnk", make_link(c.link));
    auto got = extract_icon_from(rig.dir / "App.lnk", rig.env());
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_EQ(slurp(got->path), c.want);
    // The name stays that of the shortcut, even when the picture came from its location or target.
    EXPECT_EQ(got->name, "App.lnk");
  }
}

TEST(Shortcuts, NotALinkFallsToTheTypeIcon) {
  Rig rig;
  put(rig.dir / "x.lnk", "not a link at all");
  auto got = extract_icon_from(rig.dir / "x.lnk", rig.env());
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(slurp(got->path), kTypeIcon);
  // The link builder and the parser are also checked directly: a negative index must keep its
  // sign, since the sign selects lookup by identifier.
  auto info = parse_shell_link(make_link({"a.ico", -16, "/t/app.exe", ""}));
  ASSERT_TRUE(info);
  EXPECT_EQ(info->icon_index, -16);
  EXPECT_EQ(info->target, "/t/app.exe");
}

TEST(Shortcuts, EnvironmentReferences) {
  std::map<std::string, std::string> vars{{"A", "/x"}, {"LONG", std::string(1100, 'y')}};
  EnvLookup env = [&](std::string_view n) -> std::optional<std::string> {
    auto it = vars.find(std::string(n));
    return it == vars.end() ? std::nullopt : std::optional<std::string>(it->second);
  };
  EXPECT_EQ(expand_env_path("%A%/b", env), "/x/b");
  // An unknown reference stays with its percent signs and the scan goes on behind it, so %A% is
  // still replaced: "%NOPE%/" followed by "/x".
  EXPECT_EQ(expand_env_path("%NOPE%/%A%", env), "%NOPE%//x");
  EXPECT_EQ(expand_env_path("50%", env), "50%");
  // Too long for the 1024-unit buffer: unchanged.
  EXPECT_EQ(expand_env_path("%LONG%", env), "%LONG%");
}

TEST(IcoFiles, OnlyIconsWithinTheBoundsAreRead) {
  Rig rig;
  // The length is given explicitly because the literal contains zero bytes and would otherwise end
  // at the first one.
  std::string header("\0\0\1\0\1\0", 6);
  // Header and padding add up to exactly kMaxIcoFileBytes, which is still accepted; one more byte
  // in over.ico is refused. six.ico passes although its header announces an image that does not
  // follow, so the directory entries are not checked here.
  std::string big = header + std::string(kMaxIcoFileBytes - 6, '\0');
  struct Case {
    const char* name;
    std::string bytes;
    bool ok;
  } cases[] = {
      {"five.ico", header.substr(0, 5), false},
      {"six.ico", header, true},
      {"limit.ico", big, true},
      {"over.ico", big + "x", false},
      {"png.ico", "\x89PNG\r\n\x1a\n" + std::string(40, '\0'), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    put(rig.dir / c.name, c.bytes);
    auto got = extract_icon_from(rig.dir / c.name, rig.env());
    if (c.ok) {
      ASSERT_TRUE(got.ok()) << got.error();
      // rfind with position 0 can match only at the start, which makes this a prefix test.
      EXPECT_EQ(got->data.rfind("data:image/x-icon;base64,", 0), 0u);
    } else {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error(), std::string("「") + c.name + "」没有可以提取的图标");
    }
  }
}

TEST(Extraction, MissingFileOrFolder) {
  Rig rig;
  auto missing = extract_icon_from(rig.dir / "gone.exe", rig.env());
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "找不到文件：" + (rig.dir / "gone.exe").string());
  // A folder exists but is still refused as a source.
  EXPECT_FALSE(extract_icon_from(rig.dir.path(), rig.env()).ok());
}

// Beside the program the reference is relative with a backslash; the
// configuration folder's file is referred to by its full path.
TEST(Extraction, ProgramFolderFirstThenConfiguration) {
  Rig rig;
  ExtractEnv env = rig.env();
  env.program_dir = rig.dir / "prog";
  fs::create_directories(*env.program_dir);
  auto beside = extract_icon_from(kFix / "sizes.exe", env);
  ASSERT_TRUE(beside.ok()) << beside.error();
  EXPECT_EQ(beside->src, "icons\\sizes.ico");
  EXPECT_EQ(beside->path, (rig.dir / "prog" / "icons" / "sizes.ico").string());
  EXPECT_EQ(beside->sizes, "256, 48, 32, 16");
  EXPECT_EQ(beside->name, "sizes.exe");

  // A folder that cannot be made ("icons" is a file): the configuration folder.
  env.program_dir = rig.dir / "ro";
  // A plain file named "icons" blocks the folder whatever rights the test runs with, so the
  // fallback does not depend on file permissions.
  put(rig.dir / "ro" / "icons", "x");
  auto fallback = extract_icon_from(kFix / "sizes.exe", env);
  ASSERT_TRUE(fallback.ok()) << fallback.error();
  EXPECT_EQ(fallback->src, (rig.dir / "config" / "icons" / "sizes.ico").string());
  EXPECT_EQ(fallback->src, fallback->path);
  EXPECT_EQ(extracted_icon_json(*fallback).substr(0, 8), "{\"src\":\"");
}

// A program in its build tree (the marker in its folder or one above) uses
// the configuration folder even where it could write beside itself.
TEST(Extraction, ABuildTreeProgramUsesTheConfiguration) {
  Rig rig;
  ExtractEnv env = rig.env();
  put(rig.dir / "tree" / kBuildTreeMarker, "");
  // The second folder is two levels below the marker. Both rounds extract the same bytes to the
  // same configuration folder, so the second reuses sizes.ico and does not move on to sizes-2.ico.
  for (fs::path prog : {rig.dir / "tree", rig.dir / "tree" / "tests" / "area"}) {
    fs::create_directories(prog);
    EXPECT_TRUE(runs_from_build_tree(prog)) << prog;
    env.program_dir = prog;
    auto got = extract_icon_from(kFix / "sizes.exe", env);
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_EQ(got->src, (rig.dir / "config" / "icons" / "sizes.ico").string());
    EXPECT_FALSE(fs::exists(prog / "icons")) << prog;
  }
  // A marker beside the tree, or a folder of that name, marks nothing.
  fs::create_directories(rig.dir / "other" / "bin" / kBuildTreeMarker);
  put(rig.dir / "beside" / kBuildTreeMarker, "");
  // Here the marker's name belongs to a folder, and only a file counts. In the next check the
  // marker lies in a sibling folder, which is not above "prog".
  EXPECT_FALSE(runs_from_build_tree(rig.dir / "other" / "bin"));
  EXPECT_FALSE(runs_from_build_tree(rig.dir / "prog"));
}

TEST(IconNames, BaseNames) {
  // Reserved device names match in any case on the part before the first dot, ignoring spaces at
  // its end, and the underscore goes right after that part: "Aux.backup" becomes "Aux_.backup". A
  // name with nothing left becomes "icon". Trailing spaces are trimmed after the cut to 64: 63
  // letters plus " x" are cut to 63 and a space, then to 63.
  struct Case {
    std::string stem, want;
  } cases[] = {
      {"con", "con_"},
      {"Aux.backup", "Aux_.backup"},
      {"COM0", "COM0"},
      {"com1", "com1_"},
      {"lpt9 .txt", "lpt9 _.txt"},
      {"<>:\"/\\|?*", "icon"},
      {"*?. . ", "icon"},
      {"a\x01" "b\x7f" "c", "abc"},
      {"name. .", "name"},
      {std::string(100, 'n'), std::string(64, 'n')},
      {std::string(63, 'n') + " x", std::string(63, 'n')},
      {"微信", "微信"},
  };
  for (const auto& c : cases) EXPECT_EQ(icon_base_name(c.stem), c.want) << c.stem;
  EXPECT_EQ(lower_extension("/a/B.LNK"), "lnk");
  // A leading dot starts a hidden name, not an extension.
  EXPECT_EQ(lower_extension("/a/.ico"), "");
  EXPECT_EQ(lower_extension("/a/noext"), "");
}

TEST(IconNames, CreateNewOnly) {
  tavix::testing::TempDir dir;
  auto first = unique_icon_file(dir.path(), "app", "AAAA");
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(*first, dir / "app.ico");
  // The same bytes under a taken name return the existing file; only different bytes move on to
  // the next number.
  auto same = unique_icon_file(dir.path(), "app", "AAAA");
  ASSERT_TRUE(same.ok());
  EXPECT_EQ(*same, dir / "app.ico");
  auto other = unique_icon_file(dir.path(), "app", "BBBB");
  ASSERT_TRUE(other.ok());
  EXPECT_EQ(*other, dir / "app-2.ico");
  EXPECT_EQ(slurp(dir / "app.ico"), "AAAA");

  put(dir / "full.ico", "x");
  // Every candidate name is taken, and "x" differs from "new", so none can be reused either.
  for (int n = 2; n <= kMaxIconNameCandidates; ++n) put(dir / ("full-" + std::to_string(n) + ".ico"), "x");
  auto taken = unique_icon_file(dir.path(), "full", "new");
  ASSERT_FALSE(taken.ok());
  EXPECT_EQ(taken.error(), "「full」的图标文件名重名太多，无法写入");
  EXPECT_FALSE(fs::exists(dir / "full-1001.ico"));
}

// A write cut short (the file size limit) removes the file it created.
TEST(IconNames, FailedWriteLeavesNoFile) {
  tavix::testing::TempDir dir;
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  // By default SIGXFSZ ends the process. Ignored, it lets the write past the limit fail with an
  // error that the code can handle.
  auto old_handler = signal(SIGXFSZ, SIG_IGN);
  rlimit small = old;
  // Only the soft limit is lowered, so it can be raised again without privileges. Of the 100 bytes
  // at most 8 fit.
  small.rlim_cur = 8;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  auto got = unique_icon_file(dir.path(), "big", std::string(100, 'x'));
  // The limit covers the whole process, so it is restored before any assertion can leave the test
  // early.
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, old_handler);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().rfind("无法写入图标文件：", 0), 0u);
  EXPECT_FALSE(fs::exists(dir / "big.ico"));
}

TEST(Pixels, AlphaRepair) {
  // The colour bytes are fixed and only alpha varies; the number of alphas must equal w times h.
  auto px = [](std::initializer_list<unsigned char> alphas, std::uint32_t w = 2, std::uint32_t h = 1) {
    IconPixels p{w, h, {}};
    for (unsigned char a : alphas) p.bgra += std::string{'\x10', '\x20', '\x30', static_cast<char>(a)};
    return p;
  };
  auto alphas = [](const IconPixels& p) {
    std::string a;
    for (std::size_t i = 3; i < p.bgra.size(); i += 4) a.push_back(p.bgra[i]);
    return a;
  };
  IconPixels mask{2, 1, std::string("\x00\x00\x00\x00\xff\xff\xff\x00", 8)};
  IconPixels wrong_mask{1, 1, std::string(4, '\0')};
  struct Case {
    const char* what;
    IconPixels color;
    const IconPixels* mask;
    std::string want;
  } cases[] = {
      {"mask: black opaque, white clear", px({0, 0}), &mask, std::string("\xff\x00", 2)},
      {"no mask: opaque", px({0, 0}), nullptr, "\xff\xff"},
      {"mask of another size: opaque", px({0, 0}), &wrong_mask, "\xff\xff"},
      {"any alpha: untouched", px({0, 7}), &mask, std::string("\x00\x07", 2)},
  };
  // The reference is not const because repair_alpha changes the pixels in place. Repair applies
  // only when all alphas are zero: {0, 7} keeps its 0 although the mask would make that pixel
  // opaque.
  for (auto& c : cases) {
    repair_alpha(c.color, c.mask);
    EXPECT_EQ(alphas(c.color), c.want) << c.what;
  }
}

TEST(Pixels, SingleImageIcoLayout) {
  IconPixels p{3, 2, {}};
  // The blue byte carries the pixel's number, which makes the row order visible in the output.
  for (int i = 0; i < 6; ++i) p.bgra += std::string{static_cast<char>(i), 0, 0, '\xff'};
  auto ico = pixels_to_ico(p);
  ASSERT_TRUE(ico);
  const std::size_t dib = 6 + 16;
  // After the 22 bytes of header and directory entry come 40 bytes of bitmap header, 24 of colour
  // and 8 of mask: a 3-pixel mask row needs 3 bits but is padded to 4 bytes.
  ASSERT_EQ(ico->size(), dib + 40 + 3 * 2 * 4 + 4 * 2);
  EXPECT_EQ(static_cast<unsigned char>((*ico)[6]), 3);  // width byte
  EXPECT_EQ(static_cast<unsigned char>((*ico)[dib + 8]), 4);  // double height
  // Bottom row first: pixel 3 (the second row's first) leads.
  EXPECT_EQ((*ico)[dib + 40], 3);
  // The buffer matches its dimensions, so the width of 1025 alone causes the refusal.
  EXPECT_FALSE(pixels_to_ico(IconPixels{1025, 1, std::string(1025 * 4, '\0')}));
  // The header announces three images but only one 16-byte entry follows, so one size is listed.
  // Its zero width byte stands for 256.
  EXPECT_EQ(ico_sizes_text(std::string("\0\0\1\0\3\0", 6) + std::string(16, '\0')), "256");
}

}  // namespace
}  // namespace tavix::icon_files
