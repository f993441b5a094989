#pragma once

#include <QTemporaryDir>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "order/sheet.h"
#include "transfer/orderdetails.h"

// The order details file of an order run, written where it is removed again,
// and the clean-up after runs that never ended.
namespace transfer {

struct OrderDetailsJob {
  std::vector<int> rows;  // the sheet rows to describe, in list order
  std::string firstPath;  // code page 950 path of the first of them
  OrderTexts texts;
  std::string startStamp;
  std::function<std::string()> endStamp;
};

// The order details file of `job.rows`, written into a private temporary
// folder (named with the process id: see RemoveLeftOverDetails); those lines
// are emptied, as the shop has them once the file is sent. The folder and
// the file go with the object.
class OrderDetailsFile {
 public:
  // Throws DetailsFileError where the folder or the file cannot be made.
  OrderDetailsFile(order::OrderSheet& sheet, const OrderDetailsJob& job);
  ~OrderDetailsFile();
  OrderDetailsFile(const OrderDetailsFile&) = delete;
  OrderDetailsFile& operator=(const OrderDetailsFile&) = delete;

  const std::filesystem::path& Path() const { return path_; }
  // Its name at the shop (code page 950): "$" + the first file's name + ".txt".
  const std::string& Name() const { return name_; }
  // The lines as they were before they were emptied, one per job row.
  const order::OrderSheet::Snapshot& Lines() const { return lines_; }
  // The send failed, the shop has nothing of the lines: they go back to
  // `rows`, where their entries stand now (a row below 1 drops its line).
  void GiveLinesBack(order::OrderSheet& sheet, const std::vector<int>& rows) const;

 private:
  std::unique_ptr<QTemporaryDir> folder_;
  std::filesystem::path path_;
  std::string name_;
  order::OrderSheet::Snapshot lines_;
};

// Removes the temporary folders of order details files that processes no
// longer running left behind (a run that was killed or crashed); the
// folders of running processes stay. Returns how many it removed.
int RemoveLeftOverDetails();

}  // namespace transfer
