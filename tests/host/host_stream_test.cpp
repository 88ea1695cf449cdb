// The standalone host print layer: each item is the label, exactly label_len
// characters, then its values, one item per line; output goes to this
// thread's sink, else this thread's stream, else standard output.
#include <gtest/gtest.h>
#include <unistd.h>

#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kestrin_host.h"

namespace {

constexpr int kWholeLabel = -1;

// Reads back everything written to a temporary stream.
std::string contents(FILE* stream) {
  std::fflush(stream);
  std::rewind(stream);
  std::string text;
  char buffer[4096];
  std::size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, stream)) > 0) text.append(buffer, got);
  return text;
}

// Sends this thread's items to a fresh temporary file for the test's lifetime.
class StreamTo {
 public:
  StreamTo() : file_(std::tmpfile()) { kestrin_host_set_stream(file_); }
  ~StreamTo() {
    kestrin_host_set_stream(nullptr);
    std::fclose(file_);
  }
  FILE* file() const { return file_; }
  std::string text() const { return contents(file_); }

 private:
  FILE* file_;
};

// Redirects file descriptor 1 to a temporary file while alive, to see what
// reaches standard output.
class CaptureStdout {
 public:
  CaptureStdout() : file_(std::tmpfile()), saved_(dup(STDOUT_FILENO)) {
    std::fflush(stdout);
    dup2(fileno(file_), STDOUT_FILENO);
  }
  std::string finish() {
    std::fflush(stdout);
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
    std::string text = contents(file_);
    std::fclose(file_);
    return text;
  }

 private:
  FILE* file_;
  int saved_;
};

void print_ints(const char* label, std::size_t len, const std::vector<int>& values) {
  const int zero = 0;
  const int count = static_cast<int>(values.size());
  intpr_(label, &kWholeLabel, values.empty() ? &zero : values.data(), &count, len);
}
void print_reals(const char* label, std::size_t len, const std::vector<double>& values) {
  const int count = static_cast<int>(values.size());
  dblepr_(label, &kWholeLabel, values.data(), &count, len);
}

TEST(HostStream, LabelIsExactlyLabelLenCharacters) {
  StreamTo out;
  // No terminator inside the label: the host must stop at label_len.
  const char unterminated[6] = {' ', 'N', ' ', '=', ' ', ' '};
  print_ints(unterminated, sizeof unterminated, {});
  // A longer buffer: only its first label_len characters belong to the label.
  print_ints("f =trailing text", 3, {});
  // Leading and trailing blanks are part of the label.
  print_ints("   Previous x, f and g restored.", 32, {});
  print_ints("", 0, {});
  EXPECT_EQ(out.text(), " N =  \nf =\n   Previous x, f and g restored.\n\n");
}

TEST(HostStream, ValuesFollowTheLabel) {
  StreamTo out;
  print_ints(" N =", 4, {7});
  print_ints("L", 1, {-1, 0, 2147483647, -2147483647 - 1});
  print_reals("f =", 3, {0.5});
  EXPECT_EQ(out.text(), " N = 7\nL -1 0 2147483647 -2147483648\nf = 0.5\n");
}

// Every double prints so that it reads back to the same bits.
TEST(HostStream, DoublesRoundTrip) {
  const std::vector<double> values = {0.1,
                                      -1.0 / 3.0,
                                      0x1p-52,
                                      1e-300,
                                      std::numeric_limits<double>::denorm_min(),
                                      std::numeric_limits<double>::max(),
                                      -0.0,
                                      12345678901234567.0};
  StreamTo out;
  print_reals("X=", 2, values);
  std::string text = out.text();
  ASSERT_EQ(text.substr(0, 2), "X=");
  ASSERT_EQ(text.back(), '\n');
  std::istringstream in(text.substr(2));
  for (double expected : values) {
    std::string word;
    ASSERT_TRUE(in >> word);
    const double got = std::strtod(word.c_str(), nullptr);
    EXPECT_EQ(std::bit_cast<std::uint64_t>(got), std::bit_cast<std::uint64_t>(expected)) << word;
  }
  std::string extra;
  EXPECT_FALSE(in >> extra);
}

TEST(HostStream, StandardOutputByDefaultAndAfterReset) {
  FILE* file = std::tmpfile();
  CaptureStdout capture;
  print_ints("A", 1, {1});
  kestrin_host_set_stream(file);
  print_ints("B", 1, {2});
  kestrin_host_set_stream(nullptr);
  print_ints("C", 1, {3});
  const std::string on_stdout = capture.finish();
  EXPECT_EQ(on_stdout, "A 1\nC 3\n");
  EXPECT_EQ(contents(file), "B 2\n");
  std::fclose(file);
}

struct Seen {
  std::string label;
  bool has_ints = false, has_reals = false;
  std::vector<double> values;
};

void record(void* context, const char* label, std::size_t label_len, const int* ints,
            const double* reals, int ndata) {
  Seen seen{std::string(label, label_len), ints != nullptr, reals != nullptr, {}};
  for (int i = 0; i < ndata; ++i) seen.values.push_back(ints ? ints[i] : reals[i]);
  static_cast<std::vector<Seen>*>(context)->push_back(seen);
}

TEST(HostSink, ReceivesEachItemInsteadOfTheStream) {
  StreamTo out;
  std::vector<Seen> seen;
  kestrin_host_set_sink(record, &seen);
  print_ints(" M =xyz", 4, {5});
  print_ints("label only", 10, {});
  print_reals("U =", 3, {1.5, 2.5});
  kestrin_host_set_sink(nullptr, nullptr);
  print_ints("after", 5, {});
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].label, " M =");
  EXPECT_TRUE(seen[0].has_ints);
  EXPECT_FALSE(seen[0].has_reals);
  EXPECT_EQ(seen[0].values, std::vector<double>{5});
  // A label alone: neither pointer.
  EXPECT_EQ(seen[1].label, "label only");
  EXPECT_FALSE(seen[1].has_ints);
  EXPECT_FALSE(seen[1].has_reals);
  EXPECT_TRUE(seen[1].values.empty());
  EXPECT_EQ(seen[2].label, "U =");
  EXPECT_FALSE(seen[2].has_ints);
  EXPECT_TRUE(seen[2].has_reals);
  EXPECT_EQ(seen[2].values, (std::vector<double>{1.5, 2.5}));
  // The stream saw only the item printed after the sink was removed.
  EXPECT_EQ(out.text(), "after\n");
}

// Two threads with their own sinks see only their own items, and a thread
// with no sink is not affected by them.
TEST(HostSink, IsPerThread) {
  constexpr int kItems = 2000;
  std::vector<Seen> seen_a, seen_b;
  auto worker = [](std::vector<Seen>* seen, const char* label, int offset) {
    kestrin_host_set_sink(record, seen);
    for (int i = 0; i < kItems; ++i) print_ints(label, 1, {offset + i});
    kestrin_host_set_sink(nullptr, nullptr);
  };
  StreamTo out;
  std::thread a(worker, &seen_a, "A", 0);
  std::thread b(worker, &seen_b, "B", 100000);
  for (int i = 0; i < 100; ++i) print_ints("M", 1, {i});
  a.join();
  b.join();
  ASSERT_EQ(seen_a.size(), static_cast<std::size_t>(kItems));
  ASSERT_EQ(seen_b.size(), static_cast<std::size_t>(kItems));
  for (int i = 0; i < kItems; ++i) {
    EXPECT_EQ(seen_a[i].label, "A");
    EXPECT_EQ(seen_a[i].values, std::vector<double>{double(i)});
    EXPECT_EQ(seen_b[i].label, "B");
    EXPECT_EQ(seen_b[i].values, std::vector<double>{double(100000 + i)});
  }
  std::string expected;
  for (int i = 0; i < 100; ++i) expected += "M " + std::to_string(i) + "\n";
  EXPECT_EQ(out.text(), expected);
}

// The stream is per thread too: a stream set in one thread does not catch
// another thread's items.
TEST(HostStream, StreamIsPerThread) {
  FILE* other = std::tmpfile();
  StreamTo mine;
  std::thread t([other] {
    kestrin_host_set_stream(other);
    print_ints("T", 1, {1});
  });
  t.join();
  print_ints("M", 1, {2});
  EXPECT_EQ(mine.text(), "M 2\n");
  EXPECT_EQ(contents(other), "T 1\n");
  std::fclose(other);
}

// Threads writing to one shared stream never split an item: every line is
// one whole item.
TEST(HostStream, ItemsOnASharedStreamStayWhole) {
  constexpr int kItems = 20000;
  FILE* shared = std::tmpfile();
  auto worker = [shared](const char* label) {
    kestrin_host_set_stream(shared);
    const std::vector<int> values = {1, 2, 3, 4, 5};
    for (int i = 0; i < kItems; ++i) print_ints(label, 6, values);
    kestrin_host_set_stream(nullptr);
  };
  std::thread a(worker, "AAAAAA");
  std::thread b(worker, "BBBBBB");
  a.join();
  b.join();
  std::istringstream lines(contents(shared));
  std::fclose(shared);
  int count_a = 0, count_b = 0, broken = 0;
  for (std::string line; std::getline(lines, line);) {
    if (line == "AAAAAA 1 2 3 4 5") {
      ++count_a;
    } else if (line == "BBBBBB 1 2 3 4 5") {
      ++count_b;
    } else {
      ++broken;
    }
  }
  EXPECT_EQ(broken, 0);
  EXPECT_EQ(count_a, kItems);
  EXPECT_EQ(count_b, kItems);
}

}  // namespace
