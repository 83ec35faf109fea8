// The floor plan, read from the source tree: which folder may include which, written once in
// kFloors below, beside the build's library dependencies. Every folder that holds sources has a
// floor; every include and every library a CMakeLists.txt links must come from the folder itself
// or from a floor below it. No unit is part of an include circle, and the ground floor of
// foundation/ reaches nothing above it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Each folder with the floors it stands on directly; it may use everything below them too.
// A folder's tests (*_test.cpp) may also use the shared test helpers of tests/support.
const std::map<std::string, std::vector<std::string>> kFloors = {
    {"platform", {}},
    {"platform/ui", {"platform"}},
    {"foundation", {"platform"}},
    {"ipc", {"foundation"}},
    {"storage", {"ipc"}},
    {"forms", {"ipc", "platform/ui"}},
    {"worker", {"forms"}},
    {"manager", {"storage", "forms"}},
    {"tools", {"worker", "manager"}},
    {"tests/support", {"storage", "forms"}},
    {"bench", {"worker", "manager", "tests/support"}},
    {"tests", {"worker", "manager", "tests/support"}},
    {"tests/e2e", {"tests"}},
    {"tests/fuzz", {"worker", "tests/support"}},
};
const std::string kTestSupport = "tests/support";

std::string Source(const std::string &relative) { return (fs::path(BRANNOCK_SOURCE_DIR) / relative).string(); }

// The folders a folder may use: its own and every floor below it.
std::set<std::string> Below(const std::string &folder) {
  std::set<std::string> below{folder};
  std::vector<std::string> pending{folder};
  while (!pending.empty()) {
    const auto found = kFloors.find(pending.back());
    pending.pop_back();
    if (found == kFloors.end()) continue;
    for (const std::string &floor : found->second)
      if (below.insert(floor).second) pending.push_back(floor);
  }
  return below;
}

std::string Join(const std::set<std::string> &folders) {
  std::string text;
  for (const std::string &folder : folders) text += (text.empty() ? "" : ", ") + folder;
  return text;
}

// Folder part of a path relative to the source tree ("platform/ui/form.h" -> "platform/ui").
std::string FolderOf(const std::string &path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// Every .h and .cpp file of the tree, relative to it, but for build folders and hidden ones.
std::vector<std::string> SourceFiles() {
  std::vector<std::string> files;
  const fs::path root(BRANNOCK_SOURCE_DIR);
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const std::string name = it->path().filename().string();
    if (it->is_directory()) {
      if (name.starts_with(".") || (it.depth() == 0 && name.starts_with("build"))) it.disable_recursion_pending();
      continue;
    }
    if (it->path().extension() == ".h" || it->path().extension() == ".cpp")
      files.push_back(fs::relative(it->path(), root).generic_string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// The project headers a file includes ("folder/name.h"), in order.
std::vector<std::string> Includes(const std::string &file) {
  std::vector<std::string> includes;
  std::ifstream stream(Source(file));
  const std::string prefix = "#include \"";
  for (std::string line; std::getline(stream, line);) {
    if (!line.starts_with(prefix)) continue;
    const size_t end = line.find('"', prefix.size());
    if (end == std::string::npos) continue;
    const std::string included = line.substr(prefix.size(), end - prefix.size());
    if (included.find('/') != std::string::npos) includes.push_back(included);
  }
  return includes;
}

bool IsTestFile(const std::string &file) { return file.ends_with("_test.cpp"); }

// Unit name ("foundation/jexxlock") to the units its header and source include; tests left out.
using UnitGraph = std::map<std::string, std::set<std::string>>;

UnitGraph ReadUnits(const std::string &folderPrefix) {
  UnitGraph graph;
  for (const std::string &file : SourceFiles()) {
    if (!file.starts_with(folderPrefix) || IsTestFile(file)) continue;
    const std::string unit = file.substr(0, file.rfind('.'));
    std::set<std::string> &includes = graph[unit];
    for (const std::string &included : Includes(file)) {
      const std::string target = included.substr(0, included.rfind('.'));
      if (target != unit) includes.insert(target);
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

// One call of a CMakeLists.txt: the command and its words, comments left out.
struct CMakeCall {
  std::string command;
  std::vector<std::string> words;
};

std::vector<CMakeCall> ReadCMakeCalls(const std::string &file) {
  std::ifstream stream(Source(file));
  std::string text;
  for (std::string line; std::getline(stream, line);) text += line.substr(0, line.find('#')) + "\n";
  std::vector<CMakeCall> calls;
  for (const char *command : {"brannock_subsystem(", "add_library(", "target_link_libraries("}) {
    for (size_t at = text.find(command); at != std::string::npos; at = text.find(command, at + 1)) {
      if (at > 0 && (std::isalnum(static_cast<unsigned char>(text[at - 1])) || text[at - 1] == '_')) continue;
      const size_t open = at + std::string(command).size();
      std::istringstream words(text.substr(open, text.find(')', open) - open));
      CMakeCall call{std::string(command, std::string(command).size() - 1), {}};
      for (std::string word; words >> word;) call.words.push_back(word);
      if (!call.words.empty()) calls.push_back(call);
    }
  }
  return calls;
}

// A library or program of the build linked from a folder.
struct CMakeLink {
  std::string folder;  // where the CMakeLists.txt that links it is
  std::string target;  // what links it
  std::string library;
  bool forTests;  // a test program's link (its own library's TEST_DEPS or a *_tests target)
};

TEST(Layering, EveryFolderWithSourcesHasAFloor) {
  std::set<std::string> folders;
  for (const std::string &file : SourceFiles()) folders.insert(FolderOf(file));
  ASSERT_GT(folders.size(), 10u) << "the sources were not found under " << BRANNOCK_SOURCE_DIR;
  for (const std::string &folder : folders)
    EXPECT_EQ(kFloors.count(folder), 1u) << folder << "/ holds sources but has no floor in kFloors of "
                                         << "tests/layering_test.cpp: give it one beside the build's dependencies";
}

TEST(Layering, TheFloorsKeepTheirOrder) {
  for (const auto &[folder, floors] : kFloors) {
    for (const std::string &floor : floors) {
      EXPECT_EQ(kFloors.count(floor), 1u) << folder << " stands on " << floor << ", which has no floor";
      EXPECT_EQ(Below(floor).count(folder), 0u) << folder << " and " << floor << " stand on each other";
    }
  }
  // The worker links no database code: neither storage nor the manager's glue of the forms to
  // the settings database. Storage knows no forms, and the platform nothing above it.
  const struct {
    const char *folder;
    const char *never;
  } rules[] = {
      {"worker", "storage"},   {"worker", "manager"},        {"storage", "forms"},
      {"storage", "platform/ui"}, {"platform", "foundation"}, {"platform/ui", "foundation"},
  };
  for (const auto &rule : rules)
    EXPECT_EQ(Below(rule.folder).count(rule.never), 0u) << rule.folder << " must never use " << rule.never;
}

TEST(Layering, EveryIncludeComesFromTheFolderOrAFloorBelowIt) {
  size_t checked = 0;
  for (const std::string &file : SourceFiles()) {
    const std::string folder = FolderOf(file);
    if (kFloors.count(folder) == 0) continue;  // EveryFolderWithSourcesHasAFloor reports it
    std::set<std::string> allowed = Below(folder);
    if (IsTestFile(file)) allowed.insert(kTestSupport);
    for (const std::string &included : Includes(file)) {
      ++checked;
      EXPECT_EQ(allowed.count(FolderOf(included)), 1u)
          << file << " includes " << included << ": " << folder << "/ may use only " << Join(allowed)
          << " (kFloors of tests/layering_test.cpp)";
    }
  }
  EXPECT_GT(checked, 500u) << "the includes were not found";
}

TEST(Layering, TheBuildLinksOnlyFromTheFolderOrAFloorBelowIt) {
  // Where each library of the build is declared, and what the folders link.
  std::map<std::string, std::string> libraryFolder;
  std::vector<CMakeLink> links;
  std::set<std::string> folders;
  for (const std::string &file : SourceFiles()) folders.insert(FolderOf(file));
  for (const std::string &folder : folders) {
    if (!fs::exists(Source(folder + "/CMakeLists.txt"))) continue;
    for (const CMakeCall &call : ReadCMakeCalls(folder + "/CMakeLists.txt")) {
      const std::string &target = call.words.front();
      if (call.command == "brannock_subsystem") {
        libraryFolder[target] = folder;
        bool tests = false;
        for (size_t i = 1; i < call.words.size(); ++i) {
          if (call.words[i] == "DEPS" || call.words[i] == "TEST_DEPS") {
            tests = call.words[i] == "TEST_DEPS";
            continue;
          }
          links.push_back({folder, target, call.words[i], tests});
        }
      } else if (call.command == "add_library") {
        libraryFolder[target] = folder;
      } else if (call.command == "target_link_libraries") {
        for (size_t i = 1; i < call.words.size(); ++i) {
          const std::string &word = call.words[i];
          if (word == "PRIVATE" || word == "PUBLIC" || word == "INTERFACE") continue;
          links.push_back({folder, target, word, target.ends_with("_tests")});
        }
      }
    }
  }
  ASSERT_GT(libraryFolder.size(), 8u) << "the build's libraries were not found";
  for (const CMakeLink &link : links) {
    const auto declared = libraryFolder.find(link.library);
    if (declared == libraryFolder.end()) continue;  // not one of ours (GTest, Threads, pkg-config)
    std::set<std::string> allowed = Below(link.folder);
    if (link.forTests) allowed.insert({kTestSupport, "tests"});
    EXPECT_EQ(allowed.count(declared->second), 1u)
        << link.folder << "/CMakeLists.txt links " << link.library << " (of " << declared->second << "/) to "
        << link.target << ": " << link.folder << "/ may use only " << Join(allowed)
        << " (kFloors of tests/layering_test.cpp)";
  }
}

TEST(Layering, NoUnitIsPartOfAnIncludeCircle) {
  const UnitGraph graph = ReadUnits("");
  ASSERT_GT(graph.size(), 100u) << "the sources were not found";
  EXPECT_EQ(FindCircle(graph), "");
}

TEST(Layering, TheGroundFloorReachesNothingAboveIt) {
  const UnitGraph graph = ReadUnits("foundation/");
  const struct {
    const char *unit;
    std::set<std::string> allowed;  // foundation units it may reach
  } floors[] = {
      {"foundation/jexxemergencylog", {}},
      {"foundation/jexxlock", {"foundation/jexxemergencylog"}},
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

}  // namespace
