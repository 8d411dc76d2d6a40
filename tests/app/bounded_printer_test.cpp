#include "app/bounded_printer.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>

namespace qb2 {
namespace {

using namespace std::chrono_literals;

// Lines handed over with Take() are printed as those of Put(): in order,
// whether their buffer is taken (nothing waits) or copied (lines wait), and
// what does not fit is dropped a whole line at a time. The lines handed over
// are left empty either way.
TEST(BoundedPrinterTest, TakenLinesArePrintedInOrderAndDroppedWhole) {
  std::mutex mutex;
  std::condition_variable opened;
  bool open = false;
  std::string written;
  BoundedPrinter printer(
      [&](std::string_view piece) {
        std::unique_lock<std::mutex> hold(mutex);
        opened.wait(hold, [&] { return open; });  // a reader that has not read yet
        written.append(piece);
        return 0;
      },
      20);
  std::string lines = "a1\nb2\n";
  EXPECT_EQ(printer.Take(lines), BoundedPrinter::Delivery::Queued);
  EXPECT_TRUE(lines.empty());
  lines = "c3\nd4444444444\n";  // 16 bytes, 14 free
  EXPECT_EQ(printer.Take(lines), BoundedPrinter::Delivery::FirstDropped);
  EXPECT_TRUE(lines.empty());
  EXPECT_EQ(printer.Put("e5\n"), BoundedPrinter::Delivery::Queued);
  lines = "f6\n";
  EXPECT_EQ(printer.Take(lines), BoundedPrinter::Delivery::Queued);
  {
    const std::lock_guard<std::mutex> hold(mutex);
    open = true;
  }
  opened.notify_all();
  ASSERT_TRUE(printer.Drain(5s));
  lines = "g7\n";  // nothing waits now: its buffer is taken
  EXPECT_EQ(printer.Take(lines), BoundedPrinter::Delivery::Queued);
  EXPECT_TRUE(lines.empty());
  ASSERT_TRUE(printer.Drain(5s));
  const std::lock_guard<std::mutex> hold(mutex);
  EXPECT_EQ(written, "a1\nb2\nc3\ne5\nf6\ng7\n");
  EXPECT_EQ(printer.LinesDropped(), 1);
}

}  // namespace
}  // namespace qb2
