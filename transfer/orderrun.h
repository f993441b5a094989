#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "order/sheet.h"
#include "transfer/ftpclient.h"
#include "transfer/orderdetails.h"

// The steps of an order run that need no window: the order details file of
// the lines the shop does not have yet, then the files whose lines it has.
namespace transfer {

struct OrderDetailsJob {
  std::vector<int> rows;  // the sheet rows to describe, in list order
  std::string firstPath;  // code page 950 path of the first of them
  OrderTexts texts;
  std::string startStamp;
  std::function<std::string()> endStamp;
  // Hears of the file once the server confirmed it, before it is removed.
  std::function<void(const std::filesystem::path& details)> confirmed;
};

// Writes the order details file of `job.rows` into a private temporary
// folder (named with the process id: see RemoveLeftOverDetails), empties those lines (`emptied`
// runs right after) and sends the file through `client`. If the send fails, the lines go back to
// the rows `rowsNow()` names, where they stand by then (files may have been cancelled meanwhile; a
// row below 1 drops that line), and the error propagates. The folder and the file are removed in
// every case.
void SendOrderDetails(FtpClient& client, order::OrderSheet& sheet, const OrderDetailsJob& job,
                      const std::function<void()>& emptied,
                      const std::function<std::vector<int>()>& rowsNow);

// Removes the temporary folders of order details files that processes no
// longer running left behind (a run that was killed or crashed); the
// folders of running processes stay. Returns how many it removed.
int RemoveLeftOverDetails();

struct WaitingFile {
  std::int64_t id = 0;
  std::filesystem::path local;
  std::string remoteName;  // code page 950
};

// Sends files one after the other. Before each file `stop()` is asked, then
// `next()` gives the next file (asked anew each time: the waiting list can
// change while a file goes out) or nothing when none is left; `sent(id)`
// hears of each file the server confirmed. A client error ends the loop and
// propagates.
//
// With `after`, which names the file that follows file `id` in the list,
// that file is handed to the client with the one before it, so it starts
// the moment that one is confirmed; `stop()` is then asked before each file
// is handed over (a file handed over goes out unless the client is aborted).
void SendWaitingFiles(FtpClient& client, const std::function<bool()>& stop,
                      const std::function<std::optional<WaitingFile>()>& next,
                      const std::function<void(std::int64_t id)>& sent,
                      const std::function<std::optional<WaitingFile>(std::int64_t id)>& after = {});

}  // namespace transfer
