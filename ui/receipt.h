#pragma once

#include <QString>

#include <ctime>
#include <filesystem>

// The customer's receipt of an order: one folder per order under Documents,
// named by the date and time the order's first send was confirmed, holding a
// copy of every order details file the shop confirmed and a list of every
// file the shop confirmed (its name at the shop, its bytes, when). Nothing
// of it holds the password.
namespace receipt {

// The name of the list inside a receipt folder.
QString ListName();

// A new receipt folder for an order whose first send was confirmed at
// `when` (a number is added when that folder exists already); "" with
// `error` set when it cannot be made.
QString NewFolder(const std::tm& when, QString* error);

// Copies an order details file the shop confirmed into `folder` and lists it
// under `cp950Name`, the name the shop has it under.
bool AddDetails(const QString& folder, const std::filesystem::path& details,
                const std::string& cp950Name, const std::tm& when, QString* error);

// Lists a file the shop confirmed under `remoteName` (code page 950). With
// `once`, a name listed already is not listed again (a file found whole at
// the shop after a restart may have been listed before the program ended);
// that reads the list, so it is for such rare files only.
bool AddFile(const QString& folder, const std::string& remoteName, qint64 bytes,
             const std::tm& when, bool once, QString* error);

// Closes the list that AddFile and AddDetails keep open between lines (at
// the end of a run, so the folder is the customer's again).
void CloseList();

}  // namespace receipt
