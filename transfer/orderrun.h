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

// Sends the files in turn through one series of the client
// (FtpClient::UploadSeries): the client goes from one file to the next
// without waiting for this thread. `sent(id)` hears of each file the server
// confirmed, in order, a look of the client after it was. The first failure
// (also an abort) ends the run and propagates; the files from it on are not
// sent.
void SendWaitingFiles(FtpClient& client, const std::vector<WaitingFile>& files,
                      const std::function<void(std::int64_t id)>& sent);

}  // namespace transfer
