// The order sheet's work on the GUI thread: one key release recomputes a line;
// sending writes the whole sheet out.
#include <benchmark/benchmark.h>

#include <string>

#include "order/sheet.h"
#include "transfer/orderdetails.h"

namespace {

void BM_RecalcLine(benchmark::State& state) {
  order::OrderSheet sheet;
  sheet.InitSheet();
  sheet.AddFileLine("poster.jpg", 1);
  sheet.SetCell(order::kColWidth, 1, "59.4");
  sheet.SetCell(order::kColHeight, 1, "84.1");
  sheet.SetCell(order::kColCopies, 1, "3");
  for (auto _ : state) sheet.RecalcLine(1);
}
BENCHMARK(BM_RecalcLine);

// Lines are numbered from 1, and each is recalculated once its width and height are in.
order::OrderSheet SheetOf(int lines) {
  order::OrderSheet sheet;
  sheet.InitSheet();
  for (int n = 1; n <= lines; ++n) {
    sheet.AddFileLine("D:\\print\\file" + std::to_string(n) + ".jpg", n);
    sheet.SetCell(order::kColWidth, n, "60");
    sheet.SetCell(order::kColHeight, n, "90");
    sheet.RecalcLine(n);
    sheet.SetFinishFlag(n, n % 15, true);
  }
  return sheet;
}

// Each pass builds a new sheet, so InitSheet and the sheet's destruction count too.
void BM_AddLines(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(SheetOf(static_cast<int>(state.range(0))));
}
BENCHMARK(BM_AddLines)->Arg(10)->Arg(1000);

void BM_ComposeOrderDetails(benchmark::State& state) {
  const int lines = static_cast<int>(state.range(0));
  const order::OrderSheet sheet = SheetOf(lines);
  // Fixed texts and times give every pass the same input, with no clock read.
  const transfer::OrderTexts texts{"remark", "", "name", "tel", "address"};
  for (auto _ : state) {
    // FirstRows runs inside the timed loop; building the sheet does not.
    benchmark::DoNotOptimize(
        transfer::ComposeOrderDetails(sheet, transfer::FirstRows(lines), texts, "1/1/2027  9:0:0",
                                      [] { return std::string("1/1/2027  9:0:1"); }));
  }
}
BENCHMARK(BM_ComposeOrderDetails)->Arg(10)->Arg(1000);

}  // namespace
