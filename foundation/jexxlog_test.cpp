/*
 * Tests CJexXLog against real files in a temporary folder. They cover the header a new or empty
 * file gets, one time-stamped entry per message ending in CR LF, and the 0640 file mode. They also
 * cover refusal to write without an open file, moving a full file aside to a dated name before the
 * next entry, and where Open places a named log. Helpers turn the expected content into regular
 * expressions that accept any time stamp. The later tests read back every file a run left behind
 * to prove that entries from many threads or two processes stay whole and in order.
 */
#include "foundation/jexxlog.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/jexxproduct.h"
#include "foundation/jexxstream.h"
#include "platform/executable.h"
#include "tests/support/testutil.h"

namespace {

// Matches the shape of the date and time that begins every entry and the #Date header line, since
// a test cannot know the exact second.
const char kStamp[] = R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2})";

// The header of a new file with the given application texts, as a pattern.
std::string HeaderPattern(const std::string &product, const std::string &version) {
  // The arguments go into the regex as they are, so callers escape regex characters themselves, as
  // with 3\\.07 for the version.
  return std::string("\xEF\xBB\xBF") + "#Software: " + product + "\r\n#Version: " + version + "\r\n#Date: " + kStamp +
         "\r\n#Fields: date time message\r\n";
}

// The message must already be escaped; an empty one still gives the stamp, a space and CR LF, as
// the stream test expects for an empty stream.
std::string EntryPattern(const std::string &escapedMessage) { return std::string(kStamp) + " " + escapedMessage + "\r\n"; }

// regex_match must cover the whole text, so an extra or missing line fails the test, not only a
// wrong one.
bool Matches(const std::string &text, const std::string &pattern) { return std::regex_match(text, std::regex(pattern)); }

// Gives the day as YYYYMMDD, the form that moved-aside file names carry, as in service_<day>.log.
std::string Today() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // Sixteen bytes hold the eight digits and the terminating zero.
  char buffer[16];
  std::strftime(buffer, sizeof buffer, "%Y%m%d", &local);
  return buffer;
}

// Every test gets its own TempDir, so the file counts and rotated names it checks start from an
// empty folder.
class LogFile : public testing::Test {
 protected:
  void SetUp() override {
    // The header's #Software and #Version lines come from these two settings, as the expected
    // patterns show; TearDown clears them so later tests see empty texts.
    ASSERT_TRUE(AppProductName.Set("Brannock Sevice"));
    ASSERT_TRUE(AppVersion.Set("3.07"));
  }
  void TearDown() override {
    ASSERT_TRUE(AppProductName.Set(""));
    ASSERT_TRUE(AppVersion.Set(""));
  }
  // Defaults to service.log, whose stem the moved-aside names service_<day>.log and
  // service_<day>_<n>.log are built from.
  std::string Path(const std::string &name = "service.log") const { return m_Dir.File(name); }
  testutil::TempDir m_Dir;
};

TEST_F(LogFile, NewFileGetsMarkHeaderAndOneEntryPerMessage) {
  CJexXLog log;
  ASSERT_TRUE(log.OpenFile(Path()));
  EXPECT_EQ(log.GetFilePath(), Path());
  EXPECT_TRUE(log.Write("CJexXProcess->The server is stopped."));
  // A CR LF inside a message becomes a line break followed by a tab, so a continuation line cannot
  // be taken for a new entry.
  EXPECT_TRUE(log.Write("two\r\nlines"));
  // Only the first 11 characters are written, "text with l"; the -1 on the next line means up to
  // the terminating zero instead.
  EXPECT_TRUE(log.WriteText("text with length 11 only", 11));
  EXPECT_TRUE(log.WriteText("zero-terminated", -1));
  // Length 10 covers "bad ", the lone byte, a space and "byte"; the expected entry has three bytes
  // in place of the lone one.
  EXPECT_TRUE(log.WriteUtf8("bad \xC3 byte", 10));
  const std::string content = testutil::ReadFile(Path());
  // The size cell counts every byte of the file, header included.
  EXPECT_EQ(log.GetCurrentSizeCell().GetValue(), static_cast<int64_t>(content.size()));
  EXPECT_TRUE(log.Close());
  // Close empties the path and sets the size back to zero.
  EXPECT_EQ(log.GetFilePath(), "");
  EXPECT_EQ(log.GetCurrentSizeCell().GetValue(), 0);

  const std::string expected = HeaderPattern("Brannock Sevice", "3\\.07") +
                               EntryPattern("CJexXProcess->The server is stopped\\.") + EntryPattern("two\r\n\tlines") +
                               EntryPattern("text with l") + EntryPattern("zero-terminated") +
                               EntryPattern("bad \xEF\xBF\xBD byte");
  EXPECT_TRUE(Matches(content, expected)) << content;

  struct stat info{};
  ASSERT_EQ(stat(Path().c_str(), &info), 0);
  // Owner may read and write, group may only read, others get nothing.
  EXPECT_EQ(info.st_mode & 0777, 0640u);
}

TEST_F(LogFile, ExistingEntriesAreContinuedAndAnEmptyFileGetsAHeader) {
  ASSERT_TRUE(testutil::WriteFile(Path(), "older entry\r\n"));
  ASSERT_TRUE(testutil::WriteFile(Path("empty.log"), ""));
  CJexXLog log;
  ASSERT_TRUE(log.OpenFile(Path()));
  // Thirteen bytes: the eleven characters of "older entry" plus CR LF.
  EXPECT_EQ(log.GetCurrentSizeCell().GetValue(), 13);
  ASSERT_TRUE(log.Write("newer"));
  EXPECT_TRUE(Matches(testutil::ReadFile(Path()), "older entry\r\n" + EntryPattern("newer")));

  ASSERT_TRUE(log.OpenFile(Path("empty.log")));
  EXPECT_TRUE(Matches(testutil::ReadFile(Path("empty.log")), HeaderPattern("Brannock Sevice", "3\\.07")));
  EXPECT_TRUE(Matches(testutil::ReadFile(Path()), "older entry\r\n" + EntryPattern("newer"))) << "closed by reopening";
}

TEST_F(LogFile, NothingIsWrittenWithoutAnOpenFile) {
  CJexXLog log;
  EXPECT_FALSE(log.Write("before open"));
  ASSERT_TRUE(log.OpenFile(Path()));
  const std::string header = testutil::ReadFile(Path());
  EXPECT_TRUE(log.Close());
  // A second Close on a closed log still returns true.
  EXPECT_TRUE(log.Close());
  EXPECT_FALSE(log.Write("after close"));
  EXPECT_FALSE(log.WriteUtf8("after close", 11));
  EXPECT_EQ(testutil::ReadFile(Path()), header);
  // OpenFile does not create missing folders, and the failed open leaves no file open for the next
  // Write.
  EXPECT_FALSE(log.OpenFile(m_Dir.File("missing/folder/x.log")));
  EXPECT_FALSE(log.Write("after a failed open"));
}

TEST_F(LogFile, TheLimitIsTestedBeforeEachEntry) {
  // Ninety-nine bytes, one below the limit set next.
  ASSERT_TRUE(testutil::WriteFile(Path(), std::string(97, 'x') + "\r\n"));
  CJexXLog log;
  ASSERT_TRUE(log.OpenFile(Path()));
  log.GetMaxSizeCell().SetValue(100);
  // The size is compared before the entry is written: 99 is under 100, so this entry lands in the
  // file even though the file then passes the limit.
  ASSERT_TRUE(log.Write("fits although it passes the limit"));
  EXPECT_FALSE(std::filesystem::exists(Path("service_" + Today() + ".log")));
  // Now the file is over the limit, so it is renamed to service_<day>.log and this entry begins a
  // fresh file with its own header.
  ASSERT_TRUE(log.Write("goes to a new file"));

  const std::string moved = testutil::ReadFile(Path("service_" + Today() + ".log"));
  EXPECT_TRUE(Matches(moved, std::string(97, 'x') + "\r\n" + EntryPattern("fits although it passes the limit")));
  EXPECT_TRUE(
      Matches(testutil::ReadFile(Path()), HeaderPattern("Brannock Sevice", "3\\.07") + EntryPattern("goes to a new file")));
}

TEST_F(LogFile, MovedFilesAreCountedWithinADayAndALimitBelowTheHeaderStillWorks) {
  CJexXLog log;
  ASSERT_TRUE(log.OpenFile(Path()));
  // The first write moves the header-only file to service_<day>.log; each later write moves the
  // previous file to the next number, _1 and then _2.
  log.GetMaxSizeCell().SetValue(1);  // smaller than the header: every entry begins a file
  for (const char *message : {"first", "second", "third"}) ASSERT_TRUE(log.Write(message)) << message;
  const std::string day = Today();
  const std::string header = HeaderPattern("Brannock Sevice", "3\\.07");
  EXPECT_TRUE(Matches(testutil::ReadFile(Path("service_" + day + ".log")), header));
  EXPECT_TRUE(Matches(testutil::ReadFile(Path("service_" + day + "_1.log")), header + EntryPattern("first")));
  EXPECT_TRUE(Matches(testutil::ReadFile(Path("service_" + day + "_2.log")), header + EntryPattern("second")));
  EXPECT_TRUE(Matches(testutil::ReadFile(Path()), header + EntryPattern("third")));
  EXPECT_FALSE(std::filesystem::exists(Path("service_" + day + "_3.log")));
}

TEST_F(LogFile, NoLimitNeverMovesTheFile) {
  CJexXLog log;
  // A name without .log is used exactly as given.
  ASSERT_TRUE(log.OpenFile(Path("plain")));
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(log.Write(std::string(100, 'y')));
  log.Close();
  size_t files = 0;
  // Only the one log file may exist: nothing was moved aside without a limit.
  for ([[maybe_unused]] const auto &entry : std::filesystem::directory_iterator(m_Dir.Path())) ++files;
  EXPECT_EQ(files, 1u);
  EXPECT_EQ(testutil::CountOccurrences(testutil::ReadFile(Path("plain")), std::string(100, 'y')), 50u);
}

TEST_F(LogFile, EntriesOfManyThreadsStayWholeAcrossMovedFiles) {
  constexpr int kThreads = 8;
  constexpr int kEach = 300;
  CJexXLog log;
  ASSERT_TRUE(log.OpenFile(Path()));
  log.GetMaxSizeCell().SetValue(4096);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&log, t] {
      // All threads call Write on the same object at once.
      for (int i = 0; i < kEach; ++i) log.Write("thread " + std::to_string(t) + " entry " + std::to_string(i));
    });
  for (auto &thread : threads) thread.join();
  log.Close();

  const std::regex entry(std::string(kStamp) + R"( thread (\d) entry (\d+))");
  std::vector<int> next(kThreads, 0);
  int entries = 0;
  for (const auto &file : std::filesystem::directory_iterator(m_Dir.Path())) {
    std::string content = testutil::ReadFile(file.path().string());
    ASSERT_EQ(content.rfind("\xEF\xBB\xBF#Software: ", 0), 0u) << file.path();
    // Twenty-eight is the length of the #Fields line with its CR LF; the entries start right after
    // it.
    content = content.substr(content.find("#Fields: date time message\r\n") + 28);
    size_t at = 0;
    while (at < content.size()) {
      const size_t end = content.find("\r\n", at);
      // An entry torn by another thread or by a move would leave text without its CR LF or fail
      // the pattern below.
      ASSERT_NE(end, std::string::npos);
      std::smatch m;
      const std::string line = content.substr(at, end - at);
      ASSERT_TRUE(std::regex_match(line, m, entry)) << line;
      ++entries;
      at = end + 2;
    }
  }
  // 8 threads times 300 entries: none was lost in any of the moves.
  EXPECT_EQ(entries, kThreads * kEach);
}

TEST_F(LogFile, AStreamIsOneEntryOfItsWholeContent) {
  CJexXLog log;
  ASSERT_TRUE(log.OpenFile(Path()));
  CJexXStream stream;
  // -1 means up to the terminating zero; the last byte is not valid UTF-8 and comes out as three
  // other bytes.
  ASSERT_TRUE(stream.WriteBytes("<reply code=\"1\"/>\r\nsecond line \xFF", -1));
  ASSERT_TRUE(stream.Seek(3, 0));
  // The whole content is logged although the position is 3, and the position is left as it was.
  EXPECT_TRUE(log.WriteStream(stream));
  EXPECT_EQ(stream.GetPosition(), 3u);
  const CJexXStream empty;
  // An empty stream still gives an entry with an empty message.
  EXPECT_TRUE(log.WriteStream(empty));
  log.Close();
  EXPECT_FALSE(log.WriteStream(stream));
  EXPECT_TRUE(Matches(testutil::ReadFile(Path()), HeaderPattern("Brannock Sevice", "3\\.07") +
                                                      EntryPattern("<reply code=\"1\"/>\r\n\tsecond line \xEF\xBF\xBD") +
                                                      EntryPattern("")));
}

// The log files in the order they were begun: the moved-aside ones by their number, then
// the one that bears the name now.
std::vector<std::string> FilesInOrder(const std::string &folder, const std::string &stem) {
  // The current file sorts last with 1 << 30, the unnumbered moved file first with 0, and numbered
  // ones by their number. Any other name in the folder fails the test.
  std::vector<std::pair<int, std::string>> files;
  const std::regex moved(stem + "_" + Today() + R"((?:_(\d+))?\.log)");
  for (const auto &entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    std::smatch m;
    if (name == stem + ".log")
      files.emplace_back(1 << 30, entry.path().string());
    else if (std::regex_match(name, m, moved))
      files.emplace_back(m[1].matched ? std::stoi(m[1].str()) : 0, entry.path().string());
    else
      ADD_FAILURE() << "unexpected file " << name;
  }
  std::sort(files.begin(), files.end());
  std::vector<std::string> paths;
  for (const auto &file : files) paths.push_back(file.second);
  return paths;
}

// The entries of one file after its header; fails when the file does not begin with exactly
// one header or holds a line that is not a whole entry.
std::vector<std::string> EntriesAfterHeader(const std::string &path) {
  const std::string content = testutil::ReadFile(path);
  const std::string fields = "#Fields: date time message\r\n";
  const size_t body = content.find(fields);
  // The text up to the end of the #Fields line must be exactly one header.
  EXPECT_TRUE(body != std::string::npos && Matches(content.substr(0, body + fields.size()),
                                                   HeaderPattern("Brannock Sevice", "3\\.07")))
      << path;
  // A second #Software line would mean a header was written into the middle of the file.
  EXPECT_EQ(testutil::CountOccurrences(content, "#Software: "), 1u) << path;
  std::vector<std::string> entries;
  if (body == std::string::npos) return entries;
  const std::regex entry(std::string(kStamp) + " (.*)");
  // Each line after the header must be a stamp, a space and a message ending in CR LF; only the
  // message is kept.
  for (size_t at = body + fields.size(); at < content.size();) {
    const size_t end = content.find("\r\n", at);
    if (end == std::string::npos) {
      ADD_FAILURE() << path << " ends in a partial line";
      break;
    }
    const std::string line = content.substr(at, end - at);
    std::smatch m;
    if (std::regex_match(line, m, entry))
      entries.push_back(m[1].str());
    else
      ADD_FAILURE() << path << ": " << line;
    at = end + 2;
  }
  return entries;
}

// Two writers on one path, as two processes would be: each object has its own descriptor,
// and the file locks see them apart.
TEST_F(LogFile, AWriterFollowsTheNameAfterAnotherMovedTheFileAside) {
  // Both cases have one writer fill the file so that it moves the file aside and begins a new one.
  // The other writer must then write to the new file, not to the moved one. When that other writer
  // is full as well, it must also not move aside the new file that was just begun.
  const struct {
    const char *name;
    bool secondIsFull;  // the second writer has reached the limit too when it writes again
  } cases[] = {{"stale-writer", false}, {"stale-rotator", true}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string stem = c.name;
    testutil::TempDir dir;
    const std::string path = dir.File(stem + ".log");
    CJexXLog first, second;
    ASSERT_TRUE(first.OpenFile(path));
    ASSERT_TRUE(second.OpenFile(path));
    const int64_t limit = 300;
    first.GetMaxSizeCell().SetValue(limit);
    second.GetMaxSizeCell().SetValue(limit);
    if (c.secondIsFull) {
      // One entry of 300 characters puts the second writer past the limit before the first has
      // written anything.
      ASSERT_TRUE(second.Write(std::string(limit, 's')));
    }
    while (first.GetCurrentSizeCell().GetValue() < limit) ASSERT_TRUE(first.Write("first fills"));
    // The first writer's size has reached the limit, so this entry moves the file aside and begins
    // the new one.
    ASSERT_TRUE(first.Write("first begins the new file"));
    ASSERT_TRUE(second.Write("second follows"));
    ASSERT_TRUE(first.Write("first goes on"));

    const std::vector<std::string> files = FilesInOrder(dir.Path(), stem);
    // Two files: the one moved aside once, and the new one under the name.
    ASSERT_EQ(files.size(), 2u) << "the new file was not moved aside again";
    const std::vector<std::string> moved = EntriesAfterHeader(files[0]);
    EXPECT_EQ(std::count(moved.begin(), moved.end(), "second follows"), 0);
    // The second writer's entry sits between the first writer's two, in the order written.
    EXPECT_EQ(EntriesAfterHeader(files[1]),
              (std::vector<std::string>{"first begins the new file", "second follows", "first goes on"}));
  }
}

TEST_F(LogFile, TwoProcessesKeepEveryEntryWholeAcrossMovedFiles) {
  constexpr int kWriters = 2;
  constexpr int kEntries = 1000;
  constexpr int64_t kLimit = 4000;  // about 60 entries a file
  constexpr int kWaitMillis = 120000;
  const std::string path = Path();
  // Both children start writing when the parent closes the pipe.
  int start[2];
  // The children block reading this pipe until every write end is closed and the read returns end
  // of file, so both start at nearly the same moment.
  ASSERT_EQ(pipe(start), 0);
  std::vector<pid_t> children;
  for (int w = 0; w < kWriters; ++w) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // The child closes its own copy of the write end; otherwise its read would never see end of
      // file.
      close(start[1]);
      char byte;
      while (read(start[0], &byte, 1) > 0) {
      }
      CJexXLog log;
      bool ok = log.OpenFile(path);
      log.GetMaxSizeCell().SetValue(kLimit);
      for (int i = 0; ok && i < kEntries; ++i)
        ok = log.Write("writer " + std::to_string(w) + " entry " + std::to_string(i) + " " + std::string(20, 'p'));
      // _exit leaves at once with a status that reports whether every open and write succeeded,
      // without running the child's copy of the test framework's shutdown.
      _exit(ok ? 0 : 1);
    }
    children.push_back(pid);
  }
  close(start[0]);
  // Closing the last write end releases both children.
  close(start[1]);
  // Each child must exit with 0 within two minutes.
  for (const pid_t child : children) EXPECT_EQ(testutil::WaitProcess(child, kWaitMillis), 0);

  const std::vector<std::string> files = FilesInOrder(m_Dir.Path(), "service");
  // More than two files shows the limit was reached and files were moved more than once.
  ASSERT_GT(files.size(), 2u);
  const std::regex entry(R"(writer (\d) entry (\d+) p{20})");
  std::vector<int> next(kWriters, 0);
  for (size_t f = 0; f < files.size(); ++f) {
    if (f + 1 < files.size()) {
      // Nobody moved a file aside that had not reached the limit (such as one that another
      // process had just begun).
      EXPECT_GE(static_cast<int64_t>(std::filesystem::file_size(files[f])), kLimit) << files[f];
    }
    for (const std::string &e : EntriesAfterHeader(files[f])) {
      std::smatch m;
      ASSERT_TRUE(std::regex_match(e, m, entry)) << e;
      const int writer = std::stoi(m[1].str());
      // Each writer's entries appear once each and in order through the files.
      EXPECT_EQ(std::stoi(m[2].str()), next[writer]++) << files[f];
    }
  }
  EXPECT_EQ(next, std::vector<int>(kWriters, kEntries));
}

TEST_F(LogFile, OpenNamesTheFileInTheLogsFolderAboveTheProgram) {
  // Open(name) puts the file in a logs folder beside the folder that holds the executable.
  const std::filesystem::path exe(platform::GetExecutablePath());
  const std::filesystem::path folder = exe.parent_path().parent_path() / "logs";
  const std::string built = exe.parent_path().string() + "/../logs/";
  // The process id keeps runs that happen at the same time from sharing a file.
  const std::string name = "jexxlog_test_" + std::to_string(getpid());
  CJexXLog log;
  ASSERT_TRUE(log.Open(name));
  EXPECT_EQ(log.GetFilePath(), built + name + ".log");
  EXPECT_TRUE(std::filesystem::equivalent(log.GetFilePath(), folder / (name + ".log")));
  EXPECT_TRUE(log.Write("named"));
  log.Close();
  // The file lies outside the temporary folder, so the test removes it itself.
  std::filesystem::remove(folder / (name + ".log"));

  // An empty name uses the executable's own file name.
  ASSERT_TRUE(log.Open(""));
  EXPECT_EQ(log.GetFilePath(), built + exe.filename().string() + ".log");
  log.Close();
  std::filesystem::remove(folder / (exe.filename().string() + ".log"));
}

}  // namespace
