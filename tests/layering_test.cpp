// The include graph of the libraries, read from the source tree: no unit of foundation/ is
// part of an include circle, its ground floor reaches nothing above it, and foundation/ and
// platform/ include nothing from the libraries built on them.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Unit name ("foundation/jexxlock") to the units its header and source include.
using UnitGraph = std::map<std::string, std::set<std::string>>;

// The units of one library folder: every .h and .cpp file but the tests, by file name less
// its extension, with the project headers ("folder/name.h") each of them includes.
UnitGraph ReadLibrary(const std::string &folder) {
  UnitGraph graph;
  for (const auto &entry : fs::directory_iterator(fs::path(BRANNOCK_SOURCE_DIR) / folder)) {
    const fs::path &path = entry.path();
    const std::string name = path.filename().string();
    if ((path.extension() != ".h" && path.extension() != ".cpp") || name.ends_with("_test.cpp")) continue;
    const std::string unit = folder + "/" + path.stem().string();
    std::set<std::string> &includes = graph[unit];
    std::ifstream file(path);
    for (std::string line; std::getline(file, line);) {
      const std::string prefix = "#include \"";
      if (!line.starts_with(prefix)) continue;
      const size_t end = line.find(".h\"", prefix.size());
      if (end == std::string::npos) continue;
      const std::string included = line.substr(prefix.size(), end - prefix.size());
      if (included != unit && included.find('/') != std::string::npos) includes.insert(included);
    }
  }
  return graph;
}

// The first include circle found, as the units along it ("a b c a"); empty for none.
std::string FindCircle(const UnitGraph &graph) {
  std::map<std::string, int> state;  // 1 on the current path, 2 finished
  std::vector<std::string> path;
  std::string circle;
  auto visit = [&](auto &self, const std::string &unit) -> bool {
    state[unit] = 1;
    path.push_back(unit);
    const auto found = graph.find(unit);
    if (found != graph.end()) {
      for (const std::string &next : found->second) {
        if (state[next] == 1) {
          for (auto it = std::find(path.begin(), path.end(), next); it != path.end(); ++it) circle += *it + " ";
          circle += next;
          return true;
        }
        if (state[next] == 0 && self(self, next)) return true;
      }
    }
    path.pop_back();
    state[unit] = 2;
    return false;
  };
  for (const auto &[unit, includes] : graph)
    if (state[unit] == 0 && visit(visit, unit)) return circle;
  return std::string();
}

// Every unit that unit reaches through its includes, itself not counted.
std::set<std::string> Reached(const UnitGraph &graph, const std::string &unit) {
  std::set<std::string> reached;
  std::vector<std::string> pending{unit};
  while (!pending.empty()) {
    const std::string next = pending.back();
    pending.pop_back();
    const auto found = graph.find(next);
    if (found == graph.end()) continue;
    for (const std::string &included : found->second)
      if (reached.insert(included).second) pending.push_back(included);
  }
  return reached;
}

TEST(Layering, FoundationUnitsIncludeEachOtherInNoCircle) {
  const UnitGraph graph = ReadLibrary("foundation");
  ASSERT_GT(graph.size(), 20u) << "the foundation sources were not found";
  EXPECT_EQ(FindCircle(graph), "");
}

TEST(Layering, TheGroundFloorReachesNothingAboveIt) {
  const UnitGraph graph = ReadLibrary("foundation");
  const struct {
    const char *unit;
    std::set<std::string> allowed;  // foundation units it may reach
  } floors[] = {
      {"foundation/jexxemergencylog", {}},
      {"foundation/jexxlock", {"foundation/jexxemergencylog", "foundation/jexxthreadsafety"}},
      {"foundation/jexxmainthread", {"foundation/jexxemergencylog"}},
  };
  for (const auto &floor : floors) {
    for (const std::string &reached : Reached(graph, floor.unit)) {
      if (reached.starts_with("foundation/")) {
        EXPECT_EQ(floor.allowed.count(reached), 1u) << floor.unit << " reaches " << reached;
      }
    }
  }
  // The product texts, the log and the file library need nothing of the skeleton, the
  // language service or the threads.
  for (const char *unit : {"foundation/jexxproduct", "foundation/jexxlog", "foundation/jexxfilelib"}) {
    const std::set<std::string> reached = Reached(graph, unit);
    for (const char *above : {"foundation/jexxapp", "foundation/jexxlocale", "foundation/jexxthread"})
      EXPECT_EQ(reached.count(above), 0u) << unit << " reaches " << above;
  }
}

TEST(Layering, LowerLibrariesIncludeNothingFromTheLibrariesAbove) {
  const struct {
    const char *folder;
    std::set<std::string> allowed;  // folders it may include from
  } libraries[] = {
      {"platform", {"platform"}},
      {"foundation", {"foundation", "platform"}},
  };
  for (const auto &library : libraries) {
    for (const auto &[unit, includes] : ReadLibrary(library.folder)) {
      for (const std::string &included : includes) {
        const std::string folder = included.substr(0, included.find('/'));
        EXPECT_EQ(library.allowed.count(folder), 1u) << unit << " includes " << included;
      }
    }
  }
}

}  // namespace
