// The folders under src/ form layers: each may include only itself and the folders below it. Reads
// every #include "..." under src/ and fails on any that crosses the table the wrong way.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>

namespace {

namespace fs = std::filesystem;

const std::map<std::string, std::set<std::string>> kAllowed = {
    {"platform", {"platform"}},
    {"model", {"model", "platform"}},
    {"lensmap", {"lensmap", "model", "platform"}},
    {"engine", {"engine", "lensmap", "model", "platform"}},
    {"inputs", {"inputs", "model", "platform"}},
    {"net", {"net", "model", "platform"}},
    {"takes", {"takes", "net", "model", "platform"}},
    {"settings", {"settings", "engine", "inputs", "net", "lensmap", "model", "platform"}},
    {"app", {"app", "takes", "settings", "engine", "inputs", "net", "lensmap", "model", "platform"}},
    // The two faces of the application: each sees only the application's face, the model and the
    // platform, and neither the other.
    {"ui", {"ui", "app", "model", "platform"}},
    {"web", {"web", "app", "model", "platform"}},
    // The entry point starts both faces.
    {"main.cpp", {"ui", "web", "app", "model", "platform"}},
};

TEST(Layering, EveryIncludeUnderSrcFollowsTheTable) {
  const fs::path src = fs::path(TARVO_SOURCE_DIR) / "src";
  ASSERT_TRUE(fs::is_directory(src)) << src;
  const std::regex include(R"re(^\s*#\s*include\s*"([^"/]+)/[^"]+")re");
  int checked = 0;
  for (const auto& entry : fs::recursive_directory_iterator(src)) {
    if (!entry.is_regular_file()) continue;
    const std::string folder = fs::relative(entry.path(), src).begin()->string();
    auto allowed = kAllowed.find(folder);
    ASSERT_NE(allowed, kAllowed.end()) << "folder " << folder << " is not in the layer table";
    std::ifstream in(entry.path());
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
      ++number;
      std::smatch match;
      if (!std::regex_search(line, match, include)) continue;
      ++checked;
      const std::string target = match[1];
      if (!kAllowed.contains(target)) continue;  // a library's own folder (imgui, oscpack, ...)
      EXPECT_TRUE(allowed->second.contains(target))
          << fs::relative(entry.path(), src).string() << ":" << number << " (" << folder << ") includes " << target;
    }
  }
  EXPECT_GT(checked, 50);
}

}  // namespace
