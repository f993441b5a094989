#pragma once

#include <QString>

#include "transfer/ftperror.h"

// What a failed login or send means for the customer, in Chinese: what
// happened and what to do. The error box shows it above the client's or the
// server's own words (DetailedMessage).
namespace form1 {

// The Chinese lead for `error`, naming `file` (the file of the send, empty
// outside one); empty where the error has no customer's reading.
QString CustomerLead(const transfer::FtpError& error, const QString& file);

// What joins the lead and the error's own words in the box.
inline const QString kDetailsCaption = QStringLiteral("\n\n詳細訊息:\n");

// The box text: the lead, then the error's own words; the words alone where
// there is no lead.
QString DetailedMessage(const QString& lead, const QString& words);

}  // namespace form1
