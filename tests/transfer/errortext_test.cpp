// The words of the client's failures: one table of what curl, the server, the
// file and the stop requests left behind, and the message the customer reads.

#include "transfer/errortext.h"

#include <curl/curl.h>

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <system_error>

namespace {

using transfer::Classify;
using transfer::ErrorText;
using transfer::Failure;
using transfer::UploadPhase;
using transfer::WithoutPassword;

// 功能.jpg in UTF-8, as a local path is named.
const std::string kLocal = "/home/shop/\xE5\x8A\x9F\xE8\x83\xBD.jpg";
// This text goes in as `tlsDetail` and has to come back word for word at the end of the lead. It
// differs from curl's general text for the same code, so the row that leaves the detail out shows
// the fallback.
const std::string kTlsDetail = "SSL certificate problem: unable to get local issuer certificate";

// One row of the table: the failure to classify and the three parts expected back. A row that
// gives only a lead still checks something about the other two, because `reply` and `tail` default
// to empty and are compared too. The designated initializers in the rows must follow the order in
// which `Failure` declares its members, or they do not compile.
struct ClassifyCase {
  // Becomes the last part of the gtest name, so it may hold only letters, digits and underscores,
  // and must be unique within one instantiation. `MultiHandleFailure` can stand in both tables
  // because their prefixes, `Login` and `Upload`, differ.
  const char* name;
  Failure failure;
  // The client's own words. Empty where the server's reply is the whole message, as for "421 Too
  // many users".
  std::string lead;
  // The server's words, kept apart from the client's and unchanged, line breaks included:
  // "530-Login incorrect.\n530 Bye" stays two lines.
  std::string reply = {};
  // What follows the reply. Where the lead ends in an opening quotation mark, the tail has to
  // begin with the closing one.
  std::string tail = {};
};

// gtest finds this by argument-dependent lookup, so it must stay in the namespace of
// `ClassifyCase`. Without it a failing row would be printed as the raw bytes of the struct.
void PrintTo(const ClassifyCase& c, std::ostream* os) {
  *os << c.name;
}

// Both tables share this generator. A row then runs as, for example,
// `Login/ClassifyTest.GivesTheMessageInItsThreeParts/Canceled`, which can be picked out with a
// test filter.
std::string CaseName(const ::testing::TestParamInfo<ClassifyCase>& tested) {
  return tested.param.name;
}

class ClassifyTest : public ::testing::TestWithParam<ClassifyCase> {};

TEST_P(ClassifyTest, GivesTheMessageInItsThreeParts) {
  const ClassifyCase& c = GetParam();
  // A copy, since the parameter is const and the local path is still to be filled in.
  Failure failure = c.failure;
  // A login concerns no local file, so only the upload rows get a path. It is built from `char8_t`
  // so that the bytes are read as UTF-8 whatever the platform's narrow encoding is; the rows on a
  // grown or shrunken file expect exactly the bytes of `kLocal` back.
  if (!failure.login)
    failure.local = std::filesystem::path(std::u8string(kLocal.begin(), kLocal.end()));
  const ErrorText text = Classify(failure);
  // The parts are compared one by one: words that land in the wrong part fail here even if the
  // joined message would read the same.
  EXPECT_EQ(text.lead, c.lead);
  EXPECT_EQ(text.reply, c.reply);
  EXPECT_EQ(text.tail, c.tail);
}

// The phase decides how a stop is worded. In `kWaiting` it is "Accepting Canceled", in
// `kAccepted`, `kSending` and `kGrew` it is "Socket send aborted", and after the last block it
// says that the server had not confirmed the upload.
constexpr auto kWaiting = UploadPhase::kWaiting;
constexpr auto kAccepted = UploadPhase::kAccepted;
constexpr auto kSending = UploadPhase::kSending;
// This phase and the next end with `CURLE_ABORTED_BY_CALLBACK`, the same code as a requested stop.
// Only the phase, with no stop requested, tells a changed or unreadable file from a cancel.
constexpr auto kGrew = UploadPhase::kGrew;
constexpr auto kReadFailed = UploadPhase::kReadFailed;
constexpr auto kLastBlock = UploadPhase::kLastBlockHandedOver;

// Has no closing punctuation because it is continued in two ways: by `: it answered "`, the reply
// and a closing quotation mark, or directly by the tail, whose full stop then ends the sentence.
const char kNoTls[] = "The server does not offer TLS (FTPS)";
const char kNoTlsTail[] = ". The connection was closed before the password was sent.";

// Every row here sets `login`. Together they fix an order of precedence: a requested stop beats
// the server's reply, and a TLS failure beats it as well. A reply is shown only if it refuses
// something: 421 replaces the time-out text while 331, which merely asks for the password, does
// not. Likewise 534 and 536 are quoted in the TLS messages, but 220 and 200 are left out.
INSTANTIATE_TEST_SUITE_P(
    Login, ClassifyTest,
    ::testing::Values(
        ClassifyCase{"Canceled",
                     {.code = CURLE_ABORTED_BY_CALLBACK, .login = true, .cancelRequested = true},
                     "Connection canceled"},
        // An Abort while the client logs in again before an upload.
        ClassifyCase{"AbortedWhileLoggingInAgain",
                     {.code = CURLE_ABORTED_BY_CALLBACK, .login = true, .abortRequested = true},
                     "Connection canceled"},
        ClassifyCase{"CanceledWinsOverARefusal",
                     {.code = CURLE_OPERATION_TIMEDOUT,
                      .login = true,
                      .cancelRequested = true,
                      .lastReply = "421 Too many users"},
                     "Connection canceled"},
        ClassifyCase{
            "NoServer", {.code = CURLE_COULDNT_CONNECT, .login = true}, "Connection Failed"},
        ClassifyCase{"UnknownHost",
                     {.code = CURLE_COULDNT_RESOLVE_HOST, .login = true},
                     "Connection Failed"},
        // curl reports a 421 as a time-out; the server's words are shown.
        ClassifyCase{
            "TooManyUsers",
            {.code = CURLE_OPERATION_TIMEDOUT, .login = true, .lastReply = "421 Too many users"},
            "",
            "421 Too many users"},
        ClassifyCase{"WrongPassword",
                     {.code = CURLE_LOGIN_DENIED,
                      .login = true,
                      .lastReply = "530-Login incorrect.\n530 Bye"},
                     "",
                     "530-Login incorrect.\n530 Bye"},
        ClassifyCase{"SilentGreeting",
                     {.code = CURLE_OPERATION_TIMEDOUT, .login = true},
                     "Connection Timed out"},
        ClassifyCase{
            "TimedOutAfterAnAnswer",
            {.code = CURLE_OPERATION_TIMEDOUT, .login = true, .lastReply = "331 Password required"},
            "Connection Timed out"},
        ClassifyCase{"OtherCurlFailure",
                     {.code = CURLE_GOT_NOTHING, .login = true},
                     "Server returned nothing (no headers, no data)"},
        ClassifyCase{
            "MultiHandleFailure",
            {.code = CURLE_FAILED_INIT, .login = true, .multiError = "Invalid multi handle"},
            "Invalid multi handle"},
        ClassifyCase{
            "TlsRefusedWithAReply",
            {.code = CURLE_USE_SSL_FAILED, .login = true, .lastReply = "534 TLS not available."},
            std::string(kNoTls) + ": it answered \"",
            "534 TLS not available.",
            std::string("\"") + kNoTlsTail},
        ClassifyCase{"TlsRefusedWithoutARefusal",
                     {.code = CURLE_USE_SSL_FAILED, .login = true, .lastReply = "220 Welcome"},
                     kNoTls,
                     "",
                     kNoTlsTail},
        ClassifyCase{
            "CertificateRefused",
            {.code = CURLE_PEER_FAILED_VERIFICATION, .login = true, .tlsDetail = kTlsDetail},
            "The server's certificate was not accepted: " + kTlsDetail},
        ClassifyCase{"CertificateRefusedWithoutDetail",
                     {.code = CURLE_PEER_FAILED_VERIFICATION, .login = true},
                     "The server's certificate was not accepted: SSL peer certificate or SSH "
                     "remote key was not OK"},
        ClassifyCase{"OwnCaFileUnusable",
                     {.code = CURLE_SSL_CACERT_BADFILE,
                      .login = true,
                      .tlsDetail = "error setting certificate file: /etc/shop/ca.pem",
                      .ownCaFile = true},
                     "The CA file for FTPS cannot be used: error setting certificate file: "
                     "/etc/shop/ca.pem"},
        ClassifyCase{"SystemStoreUnusable",
                     {.code = CURLE_SSL_CACERT_BADFILE, .login = true, .tlsDetail = "no store"},
                     "The system's trust store cannot be used: no store"},
        // The login went through over TLS; the data connections would not
        // have been encrypted.
        ClassifyCase{"DataTlsRefused",
                     {.code = CURLE_USE_SSL_FAILED,
                      .login = true,
                      .lastReply = "536 PROT P not allowed.",
                      .dataTlsRefused = true},
                     "Logged in over TLS, but the server refused to encrypt the data connections "
                     "(PROT P): it answered \"",
                     "536 PROT P not allowed.",
                     "\". The connection was closed before any file was sent."},
        ClassifyCase{"DataTlsRefusedWithoutARefusal",
                     {.code = CURLE_USE_SSL_FAILED,
                      .login = true,
                      .lastReply = "200 PBSZ=0",
                      .dataTlsRefused = true},
                     "Logged in over TLS, but the server refused to encrypt the data connections "
                     "(PROT P)",
                     "",
                     ". The connection was closed before any file was sent."},
        // TLS comes before the server's reply.
        ClassifyCase{"TlsHandshakeFailed",
                     {.code = CURLE_SSL_CONNECT_ERROR,
                      .login = true,
                      .lastReply = "550 Refused",
                      .tlsDetail = "wrong version number"},
                     "TLS failed: wrong version number"}),
    CaseName);

// These rows leave `login` unset, so the test adds the local path. The same curl code gives
// different messages by phase: a time-out with `stallSeconds` at 120 reads "no data sent for 120
// s" only in `kSending`, and "Server reply timed out" in the other phases listed. A 421 received
// while sending takes the place of the stall message.
INSTANTIATE_TEST_SUITE_P(
    Upload, ClassifyTest,
    ::testing::Values(
        ClassifyCase{
            "CanceledBeforeTheDataConnection",
            {.code = CURLE_ABORTED_BY_CALLBACK, .cancelRequested = true, .phase = kWaiting},
            "Accepting Canceled"},
        ClassifyCase{"AbortedBeforeTheDataConnection",
                     {.code = CURLE_ABORTED_BY_CALLBACK, .abortRequested = true, .phase = kWaiting},
                     "Accepting Canceled"},
        ClassifyCase{
            "AbortedOnceAccepted",
            {.code = CURLE_ABORTED_BY_CALLBACK, .abortRequested = true, .phase = kAccepted},
            "Socket send aborted"},
        ClassifyCase{"AbortedWhileSending",
                     {.code = CURLE_ABORTED_BY_CALLBACK, .abortRequested = true, .phase = kSending},
                     "Socket send aborted"},
        ClassifyCase{
            "CanceledWhileSending",
            {.code = CURLE_ABORTED_BY_CALLBACK, .cancelRequested = true, .phase = kSending},
            "Socket send aborted"},
        ClassifyCase{"CanceledWinsOverAGrownFile",
                     {.code = CURLE_ABORTED_BY_CALLBACK, .cancelRequested = true, .phase = kGrew},
                     "Socket send aborted"},
        ClassifyCase{
            "CanceledAfterTheLastBlock",
            {.code = CURLE_ABORTED_BY_CALLBACK, .cancelRequested = true, .phase = kLastBlock},
            "Upload canceled before the server confirmed it"},
        // An Abort while the final reply is awaited stops too: the reply
        // that came meanwhile does not matter.
        ClassifyCase{"AbortedAfterTheLastBlock",
                     {.code = CURLE_ABORTED_BY_CALLBACK,
                      .abortRequested = true,
                      .phase = kLastBlock,
                      .lastReply = "451 Local error"},
                     "Upload canceled before the server confirmed it"},
        ClassifyCase{"FileGrew",
                     {.code = CURLE_ABORTED_BY_CALLBACK, .phase = kGrew},
                     "The local file \"" + kLocal +
                         "\" grew while it was sent; it was not sent whole. Send it again."},
        ClassifyCase{"FileShrank",
                     {.code = CURLE_ABORTED_BY_CALLBACK, .phase = kReadFailed},
                     "Cannot read local file \"" + kLocal +
                         "\": it shrank or could not be read while it was sent"},
        // The client refused a connection from another address than the
        // server's; a stop that took effect explains the end first.
        ClassifyCase{"StrangerAtTheDataPort",
                     {.code = CURLE_ABORTED_BY_CALLBACK,
                      .phase = kWaiting,
                      .strangerAddress = "127.0.0.2",
                      .serverAddress = "127.0.0.1"},
                     "The data connection came from 127.0.0.2, not from the server (127.0.0.1); "
                     "it was refused, and nothing of the file was sent on it"},
        ClassifyCase{"AbortWinsOverAStranger",
                     {.code = CURLE_ABORTED_BY_CALLBACK,
                      .abortRequested = true,
                      .phase = kWaiting,
                      .strangerAddress = "127.0.0.2",
                      .serverAddress = "127.0.0.1"},
                     "Accepting Canceled"},
        ClassifyCase{"DataConnectionNeverOpened",
                     {.code = CURLE_FTP_ACCEPT_TIMEOUT, .phase = kWaiting},
                     "Data connection not opened by the server in time"},
        ClassifyCase{
            "StoreRefused",
            {.code = CURLE_UPLOAD_FAILED, .phase = kWaiting, .lastReply = "550 Permission denied."},
            "",
            "550 Permission denied."},
        ClassifyCase{"StalledWhileSending",
                     {.code = CURLE_OPERATION_TIMEDOUT, .phase = kSending, .stallSeconds = 120},
                     "Upload stalled: no data sent for 120 s"},
        ClassifyCase{"NoReplyOnceAccepted",
                     {.code = CURLE_OPERATION_TIMEDOUT, .phase = kAccepted, .stallSeconds = 120},
                     "Server reply timed out"},
        ClassifyCase{"NoReplyBeforeTheData",
                     {.code = CURLE_OPERATION_TIMEDOUT, .phase = kWaiting, .stallSeconds = 120},
                     "Server reply timed out"},
        ClassifyCase{"NoReplyAfterTheLastBlock",
                     {.code = CURLE_OPERATION_TIMEDOUT, .phase = kLastBlock, .stallSeconds = 120},
                     "Server reply timed out"},
        ClassifyCase{"ClosingReplyWhileSending",
                     {.code = CURLE_OPERATION_TIMEDOUT,
                      .phase = kSending,
                      .lastReply = "421 Timeout.",
                      .stallSeconds = 120},
                     "",
                     "421 Timeout."},
        // Outside a login a failed connect is curl's text.
        ClassifyCase{"ConnectFailedOnTheWayToStore",
                     {.code = CURLE_COULDNT_CONNECT, .phase = kWaiting},
                     "Couldn't connect to server"},
        ClassifyCase{"ConnectionClosed",
                     {.code = CURLE_RECV_ERROR, .phase = kLastBlock},
                     "Failure when receiving data from the peer"},
        ClassifyCase{
            "MultiHandleFailure",
            {.code = CURLE_FAILED_INIT, .phase = kWaiting, .multiError = "Invalid multi handle"},
            "Invalid multi handle"},
        ClassifyCase{"TlsFailedOnTheDataConnection",
                     {.code = CURLE_SSL_CONNECT_ERROR,
                      .phase = kSending,
                      .tlsDetail = "unexpected eof while reading"},
                     "TLS failed: unexpected eof while reading"}),
    CaseName);

TEST(ErrorTextTest, CannotOpenLocalFileNamesThePathAndTheReason) {
  const std::filesystem::path local(std::u8string(kLocal.begin(), kLocal.end()));
  // The reason is the message of the error code's generic category, so these words come from the
  // standard library and not from the client.
  EXPECT_EQ(transfer::CannotOpenLocalFile(
                local, std::make_error_code(std::errc::no_such_file_or_directory)),
            "Cannot open local file \"" + kLocal + "\": No such file or directory");
  // A default error code has the value 0, which means no error. Its own message would speak of
  // success, so a fixed reason is expected in its place.
  EXPECT_EQ(transfer::CannotOpenLocalFile(local, {}),
            "Cannot open local file \"" + kLocal + "\": it cannot be read");
}

// The search runs from left to right and goes on behind each copy it has replaced. In "aaa" with
// the password "aa", the copy at position 0 becomes the mask and the single "a" left over no
// longer matches, giving "****a". The mask is four asterisks whatever the password's length, so
// the text can grow. An empty password must leave the text alone, since an empty string would
// match at every position.
TEST(ErrorTextTest, WithoutPasswordMasksEveryCopy) {
  const struct {
    std::string text;
    std::string password;
    std::string masked;
  } cases[] = {
      {"530 Login for Zq7 failed", "", "530 Login for Zq7 failed"},
      {"530 Login for Zq7 failed", "Zq7", "530 Login for **** failed"},
      {"Zq7Zq7 and Zq7", "Zq7", "******** and ****"},
      {"aaa", "aa", "****a"},
      // A password of asterisks does not find itself in the mask again.
      {"x**y", "**", "x****y"},
      {"***", "***", "****"},
      {"no copy here", "Zq7", "no copy here"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(WithoutPassword(c.text, c.password), c.masked) << c.text << " / " << c.password;
}

// The overload for a whole `ErrorText` has to treat all three parts, because a caller may show any
// of them. The spaces around the copies check that the neighbouring characters survive.
TEST(ErrorTextTest, WithoutPasswordMasksEveryPart) {
  ErrorText text;
  text.lead = "lead Zq7 ";
  text.reply = "530 Zq7 is wrong";
  text.tail = " tail Zq7";
  const ErrorText masked = WithoutPassword(text, "Zq7");
  EXPECT_EQ(masked.lead, "lead **** ");
  EXPECT_EQ(masked.reply, "530 **** is wrong");
  EXPECT_EQ(masked.tail, " tail ****");
}

// A server that echoes the password in its refusal of AUTH TLS.
TEST(ErrorTextTest, ClassifiedReplyIsMaskedWithTheLeadAndTailKept) {
  Failure failure;
  failure.code = CURLE_USE_SSL_FAILED;
  failure.login = true;
  // The code has to be a refusal: a reply such as "220 Welcome" would not be taken into the
  // message, and there would be nothing left to mask.
  failure.lastReply = "534 No TLS for Zq7";
  // Classifying comes first, then masking. The lead and the tail go through the same search,
  // contain no copy of "Zq7", and so must come back unchanged.
  const ErrorText masked = WithoutPassword(Classify(failure), "Zq7");
  EXPECT_EQ(masked.lead, std::string(kNoTls) + ": it answered \"");
  EXPECT_EQ(masked.reply, "534 No TLS for ****");
  EXPECT_EQ(masked.tail, std::string("\"") + kNoTlsTail);
}

}  // namespace

namespace {

// A size counts only after "213" and a space, and its digits must end at the end of the reply or
// at another space: "213 12 bytes" gives 12, "213 12x" gives nothing. "2130 5" fails because the
// code is not followed by a space. The 5368709120 needs more than 32 bits; the twenty nines exceed
// a signed 64-bit integer and must give no size instead of a wrapped one.
TEST(ErrorTextTest, SizeInReplyReadsOnly213) {
  const struct {
    std::string reply;
    // No value and 0 mean different things: 0 is the true size of an empty file, no value means
    // that the reply told no size.
    std::optional<std::int64_t> size;
  } cases[] = {
      {"213 1024", 1024},
      {"213 0", 0},
      {"213 5368709120", 5368709120LL},
      {"213 12 bytes", 12},
      {"550 Could not get file size.", std::nullopt},
      {"213 ", std::nullopt},
      {"213 -1", std::nullopt},
      {"213 12x", std::nullopt},
      {"2130 5", std::nullopt},
      {"213 99999999999999999999", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(transfer::SizeInReply(c.reply), c.size) << c.reply;
}

}  // namespace

namespace {

// A reply that never came: a stall while data moved, a lost connection
// after the data, and in active mode before any data connection, a server
// that could not connect back.
TEST(ErrorTextTest, AStrangerAndARefusedDataEncryptionHaveKindsOfTheirOwn) {
  using Kind = transfer::FtpErrorKind;
  // The curl code is the one a requested stop gives too. With neither stop flag set, the
  // stranger's address is what selects this kind.
  EXPECT_EQ(Classify({.code = CURLE_ABORTED_BY_CALLBACK,
                      .strangerAddress = "127.0.0.2",
                      .serverAddress = "127.0.0.1"})
                .kind,
            Kind::kDataConnectionStranger);
  // The check after this one differs only in `dataTlsRefused`, so that flag alone separates a
  // refusal after the login from one before it.
  EXPECT_EQ(Classify({.code = CURLE_USE_SSL_FAILED, .login = true, .dataTlsRefused = true}).kind,
            Kind::kDataTlsRefused);
  // Refused AUTH stays what it was: nothing of the login went.
  EXPECT_EQ(Classify({.code = CURLE_USE_SSL_FAILED, .login = true}).kind, Kind::kNoTls);
}

// Each row is a time-out without any reply from the server, so the kind can come only from the
// phase and, while waiting, from who opens the data connection.
TEST(ErrorTextTest, AReplyThatNeverCameIsKindedByWhereTheUploadStood) {
  using Kind = transfer::FtpErrorKind;
  const struct {
    UploadPhase phase;
    // In active mode the server connects back to the client, so silence in `kWaiting` points to
    // that connection. In passive mode the client opens it, and the same silence counts as a lost
    // connection. After the last block the mode makes no difference.
    bool active;
    Kind kind;
  } cases[] = {
      {UploadPhase::kWaiting, true, Kind::kDataConnectionTimedOut},
      {UploadPhase::kWaiting, false, Kind::kConnectionLost},
      {UploadPhase::kSending, true, Kind::kStalled},
      {UploadPhase::kLastBlockHandedOver, true, Kind::kConnectionLost},
      {UploadPhase::kLastBlockHandedOver, false, Kind::kConnectionLost},
  };
  for (const auto& c : cases) {
    // A fresh `Failure` for each row keeps one row's values out of the next. `lastReply` stays at
    // its default, since a 421 there would make it a different failure.
    Failure failure;
    failure.code = CURLE_OPERATION_TIMEDOUT;
    failure.phase = c.phase;
    failure.activeData = c.active;
    // The phase is printed as its number and the mode as a word, which together identify the
    // failing row.
    EXPECT_EQ(Classify(failure).kind, c.kind)
        << static_cast<int>(c.phase) << (c.active ? " active" : " passive");
  }
}

}  // namespace
