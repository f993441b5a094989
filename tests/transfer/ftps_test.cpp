// FtpClient with TLS (FTPS, AUTH TLS) against the test FTP server on
// 127.0.0.1 speaking TLS with certificates made for each test run by the
// openssl command: a test CA, a server certificate for 127.0.0.1 signed by
// it, and the faults (another CA, another host name). Each case checks what
// arrived, the exact error and the command lines the server received.

#include "ftpserverfixture.h"
#include "ftptestsupport.h"
#include "testcertificates.h"
#include "transfer/ftpclient.h"

#include <QByteArray>
#include <QFile>
#include <QObject>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace {

using transfer::FtpClient;
using transfer::FtpSettings;
using transfer::FtpTls;

using ftptest::ClientFixture;
using ftptest::ErrorOf;
using ftptest::Lines;
using ftptest::LocalFiles;
using ftptest::Shape;
using ftptest::TestContent;
using ftptest::operator+;

// Distinctive, so that it is found wherever it leaks.
const QString kPassword = QStringLiteral("Zq7-ftps-SECRET-4711");

// --- the server

enum class ServerKind { kPlain, kTls, kTlsRequired };

// An empty certificate means the regular server certificate. For kPlain the argument is ignored
// and no TLS option is set; kTls offers TLS but still takes plain logins, and only kTlsRequired
// turns them away.
FtpServerProcess::Options ServerOptions(ServerKind kind, const QString& certificate = {}) {
  FtpServerProcess::Options options;
  options.password = kPassword;
  if (kind != ServerKind::kPlain) {
    options.tlsCertFile = certificate.isEmpty() ? TestCertificates::Get().ServerPem() : certificate;
    options.tlsRequired = kind == ServerKind::kTlsRequired;
  }
  return options;
}

// Sets the client's TLS mode and the CA it trusts (ClientFixture::Serve).
std::function<void(FtpSettings&)> Tls(FtpTls tls, const QString& caFile) {
  // Captured by value, because the returned function is called after the parameters of Tls are
  // gone.
  return [=](FtpSettings& settings) {
    settings.tls = tls;
    settings.caFile = caFile.toStdString();
  };
}

// --- helpers

bool Has(const Lines& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// A line that is missing gives lines.size(), so it compares as later than any line that is there.
// Callers that need both lines present check that with Has.
std::ptrdiff_t IndexOf(const Lines& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) - lines.begin();
}

// These lists are written as Shape returns the server's log, with stars for the password and for
// the address in PORT. They are joined with + into whole sessions, so order and repetition count
// as well.
const Lines kPlainLogin = {"USER upload", "PASS ****", "PWD"};
// PBSZ and PROT P come after the password: they protect the data connections, while AUTH TLS has
// already protected the control connection.
const Lines kTlsLogin = {"AUTH TLS", "USER upload", "PASS ****", "PBSZ 0", "PROT P", "PWD"};
// curl asks for TLS by both names before it gives up or goes on in plain.
const Lines kTlsRefused = {"AUTH TLS", "AUTH SSL"};
// Active mode is expected only from a client with TLS off. With kTry or kRequire the client uses
// passive mode, even where kTry ends up in plain.
const Lines kActiveStore = {"PORT *", "TYPE I", "STOR a.bin", "SIZE a.bin"};
const Lines kPassiveStore = {"EPSV", "TYPE I", "STOR a.bin", "SIZE a.bin"};
// A STOR the server refused: no SIZE follows.
const Lines kRefusedPassiveStore = {"EPSV", "TYPE I", "STOR a.bin"};

// The login and the upload went over TLS: AUTH TLS before USER, protected
// data connections, and only passive ones.
void ExpectEncrypted(const Lines& commands) {
  // ASSERT leaves only this helper, not the test that called it. It is needed here because front()
  // on an empty list is undefined.
  ASSERT_FALSE(commands.empty());
  EXPECT_EQ(commands.front(), "AUTH TLS");
  EXPECT_LT(IndexOf(commands, "AUTH TLS"), IndexOf(commands, "USER upload"));
  EXPECT_TRUE(Has(commands, "PBSZ 0"));
  EXPECT_TRUE(Has(commands, "PROT P"));
  // Without PROT P before STOR the file itself would travel in plain, although the login was
  // encrypted.
  EXPECT_LT(IndexOf(commands, "PROT P"), IndexOf(commands, "STOR a.bin"));
  EXPECT_TRUE(Has(commands, "EPSV") || Has(commands, "PASV"));
  EXPECT_FALSE(Has(commands, "PORT *"));
}

// --- server TLS x client TLS

struct ModeCase {
  const char* name;
  // What the server offers and what the client asks for are set separately, so each pair of the
  // two has its own expected session.
  ServerKind server;
  FtpTls client;
  // Empty: the file arrives; else the exact error of Connect.
  std::string connectError;
  // The whole session in order. Where the client gives up, the list ends with the last command it
  // sent, which proves that nothing followed.
  Lines commands;
  bool encrypted = false;
};

// GoogleTest finds this by argument lookup, so it must stay in the namespace of ModeCase. Without
// it a failing case would be shown as raw bytes.
void PrintTo(const ModeCase& c, std::ostream* os) {
  *os << c.name;
}

class FtpsModeTest : public ::testing::TestWithParam<ModeCase>, protected ClientFixture {};

TEST_P(FtpsModeTest, SendsTheFileOrRefusesAsSet) {
  NEED_CERTIFICATES();
  const ModeCase& c = GetParam();
  // 197842 bytes: three full blocks of 64 KiB and a short one, so a lost or padded tail would
  // show.
  const QByteArray content = TestContent(3 * 65536 + 1234);
  ASSERT_TRUE(Serve(ServerOptions(c.server), Tls(c.client, TestCertificates::Get().CaFile())));

  // Every error text is kept so that the end of the test can search them all for the password.
  std::vector<std::string> errors;
  errors.push_back(ErrorOf([&] { client.Connect(); }));
  EXPECT_EQ(errors.back(), c.connectError);
  if (c.connectError.empty()) {
    errors.push_back(ErrorOf([&] { client.Upload(files.Write("a", content), "a.bin"); }));
    EXPECT_EQ(errors.back(), "");
    // Disconnect sends the QUIT that ends the expected lists, so it must come before the log is
    // read below.
    client.Disconnect();
    QByteArray arrived;
    EXPECT_TRUE(server->InboxFile("a.bin", &arrived));
    EXPECT_EQ(arrived.size(), content.size());
    // Compared inside EXPECT_TRUE so that a mismatch does not print both contents; the size check
    // above gives the useful hint.
    EXPECT_TRUE(arrived == content);
  } else {
    EXPECT_FALSE(client.IsConnected());
    // An upload after a failed Connect must not try to log in by itself. The command list checked
    // below would show a second AUTH or USER if it did.
    errors.push_back(ErrorOf([&] { client.Upload(files.Write("a", content), "a.bin"); }));
    EXPECT_EQ(errors.back(), "Not Connected");
    EXPECT_TRUE(server->InboxNames().isEmpty());
  }

  const Lines commands = Shape(server->Commands());
  EXPECT_EQ(commands, c.commands);
  if (c.encrypted) ExpectEncrypted(commands);
  // With TLS required the password goes out encrypted or not at all.
  if (c.client == FtpTls::kRequire && !c.encrypted) {
    // Of the nine cases this applies to the plain server with a requiring client, where AUTH TLS
    // and AUTH SSL are both refused and the session stops there.
    EXPECT_FALSE(Has(commands, "PASS ****"));
  }
  for (const std::string& error : errors) {
    EXPECT_EQ(error.find(kPassword.toStdString()), std::string::npos) << error;
  }
}

// Three kinds of server times three client modes. With a server that requires TLS and a client
// with TLS off, the refusal comes in reply to USER, so the error is the server's own line and PASS
// is never sent. The names may hold only letters, digits and underscores, as GoogleTest builds the
// test names from them.
INSTANTIATE_TEST_SUITE_P(
    Modes, FtpsModeTest,
    ::testing::Values(
        ModeCase{"PlainServerPlainClient", ServerKind::kPlain, FtpTls::kOff, "",
                 kPlainLogin + kActiveStore + Lines{"QUIT"}},
        // The server knows no AUTH: the client goes on in plain, passively.
        ModeCase{"PlainServerTryingClient", ServerKind::kPlain, FtpTls::kTry, "",
                 kTlsRefused + kPlainLogin + kPassiveStore + Lines{"QUIT"}},
        // Neither user name nor password goes out in plain.
        ModeCase{"PlainServerRequiringClient", ServerKind::kPlain, FtpTls::kRequire,
                 "The server does not offer TLS (FTPS): it answered \"500 Command \"AUTH\" not "
                 "understood.\". The connection was closed before the password was sent.",
                 kTlsRefused},
        ModeCase{"TlsServerPlainClient", ServerKind::kTls, FtpTls::kOff, "",
                 kPlainLogin + kActiveStore + Lines{"QUIT"}},
        ModeCase{"TlsServerTryingClient", ServerKind::kTls, FtpTls::kTry, "",
                 kTlsLogin + kPassiveStore + Lines{"QUIT"}, true},
        ModeCase{"TlsServerRequiringClient", ServerKind::kTls, FtpTls::kRequire, "",
                 kTlsLogin + kPassiveStore + Lines{"QUIT"}, true},
        ModeCase{"TlsOnlyServerPlainClient", ServerKind::kTlsRequired, FtpTls::kOff,
                 "550 SSL/TLS required on the control channel.", Lines{"USER upload"}},
        ModeCase{"TlsOnlyServerTryingClient", ServerKind::kTlsRequired, FtpTls::kTry, "",
                 kTlsLogin + kPassiveStore + Lines{"QUIT"}, true},
        ModeCase{"TlsOnlyServerRequiringClient", ServerKind::kTlsRequired, FtpTls::kRequire, "",
                 kTlsLogin + kPassiveStore + Lines{"QUIT"}, true}),
    [](const ::testing::TestParamInfo<ModeCase>& tested) { return tested.param.name; });

// --- logins that must fail before the password goes out

enum class CaChoice { kTestCa, kOtherCa, kSystemStore, kMissingFile };

// An empty path stands for no CA file. kMissingFile leaves the switch for the return at the end,
// so that every path returns a value.
QString CaFileFor(CaChoice choice) {
  switch (choice) {
    case CaChoice::kTestCa:
      return TestCertificates::Get().CaFile();
    case CaChoice::kOtherCa:
      return TestCertificates::Get().OtherCaFile();
    case CaChoice::kSystemStore:
      return {};
    case CaChoice::kMissingFile:
      break;
  }
  // The expected error of the MissingCaFile case repeats this path, so the two must be changed
  // together.
  return QStringLiteral("/nonexistent/shop-ca.pem");
}

struct RefusedCase {
  const char* name;
  FtpTls client;
  CaChoice ca;
  // The server then shows the certificate for another host name. The case pairs it with the test
  // CA, so that the issuer is accepted and only the host name can fail.
  bool otherHostCertificate;
  QStringList faults;
  std::string error;
  Lines commands;
};

void PrintTo(const RefusedCase& c, std::ostream* os) {
  *os << c.name;
}

// Shared by the cases where the issuer is unknown to the client, whether the CA comes from a file,
// the system store or built-in text.
const std::string kUntrusted =
    "The server's certificate was not accepted: SSL certificate problem: unable to get local "
    "issuer certificate";

// --- the shop's CA built into the program (PEM text, not a file)

struct BuiltInCaCase {
  const char* name;
  bool testCaBuiltIn;  // else the other CA's PEM is built in
  CaChoice caFile;     // a file given besides (kSystemStore: none): never consulted
  // In all four cases this equals testCaBuiltIn, which is the point: the value of caFile must make
  // no difference.
  bool trusted;
};

void PrintTo(const BuiltInCaCase& c, std::ostream* os) {
  *os << c.name;
}

// A file that cannot be opened gives an empty array, which the caller has to check.
QByteArray Pem(const QString& file) {
  QFile pem(file);
  return pem.open(QIODevice::ReadOnly) ? pem.readAll() : QByteArray();
}

class FtpsBuiltInCaTest : public ::testing::TestWithParam<BuiltInCaCase>,
                          protected ClientFixture {};

TEST_P(FtpsBuiltInCaTest, OnlyTheBuiltInCaIsTrusted) {
  NEED_CERTIFICATES();
  const BuiltInCaCase& c = GetParam();
  const QByteArray pem = Pem(c.testCaBuiltIn ? TestCertificates::Get().CaFile()
                                             : TestCertificates::Get().OtherCaFile());
  // With an empty PEM the settings would hold no built-in CA, and the test would no longer try
  // what it is meant to.
  ASSERT_FALSE(pem.isEmpty());
  ASSERT_TRUE(Serve(ServerOptions(ServerKind::kTlsRequired), [&](FtpSettings& settings) {
    settings.tls = FtpTls::kRequire;
    // Both the PEM text and the file are set, so the outcome shows which of them the client goes
    // by.
    settings.caPem = pem.toStdString();
    settings.caFile = CaFileFor(c.caFile).toStdString();
  }));
  const std::string error = ErrorOf([&] { client.Connect(); });
  if (c.trusted) {
    EXPECT_EQ(error, "");
    EXPECT_EQ(ErrorOf([&] { client.Upload(files.Write("a", "x"), "a.bin"); }), "");
    EXPECT_TRUE(server->InboxFile("a.bin"));
  } else {
    EXPECT_EQ(error, kUntrusted);
    // The server accepted AUTH TLS and the handshake failed after it, so there is neither an AUTH
    // SSL nor a USER.
    EXPECT_EQ(Shape(server->Commands()), (Lines{"AUTH TLS"}));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Trust, FtpsBuiltInCaTest,
    ::testing::Values(BuiltInCaCase{"TestCa", true, CaChoice::kSystemStore, true},
                      BuiltInCaCase{"OtherCa", false, CaChoice::kSystemStore, false},
                      // A file that would trust the server changes nothing.
                      BuiltInCaCase{"OtherCaWithTheTestCaFile", false, CaChoice::kTestCa, false},
                      // Nor does a file that cannot be read.
                      BuiltInCaCase{"TestCaWithAMissingFile", true, CaChoice::kMissingFile, true}),
    [](const ::testing::TestParamInfo<BuiltInCaCase>& tested) { return tested.param.name; });

class FtpsRefusedTest : public ::testing::TestWithParam<RefusedCase>, protected ClientFixture {};

TEST_P(FtpsRefusedTest, FailsWithoutSendingThePassword) {
  NEED_CERTIFICATES();
  const RefusedCase& c = GetParam();
  // An empty QString makes ServerOptions fall back to the regular certificate. TLS is offered but
  // not required, so it is the client that has to stop the login.
  FtpServerProcess::Options options =
      ServerOptions(ServerKind::kTls,
                    c.otherHostCertificate ? TestCertificates::Get().OtherHostPem() : QString());
  options.faults = c.faults;
  ASSERT_TRUE(Serve(options, Tls(c.client, CaFileFor(c.ca))));

  const std::string error = ErrorOf([&] { client.Connect(); });
  EXPECT_EQ(error, c.error);
  // This matters most for the case whose server repeats the password in its reply to PASS; the
  // exact text above expects stars there.
  EXPECT_EQ(error.find(kPassword.toStdString()), std::string::npos);
  EXPECT_FALSE(client.IsConnected());
  EXPECT_EQ(Shape(server->Commands()), c.commands);
}

// A certificate fault shows after AUTH TLS was accepted, so one command is logged; a refused AUTH
// is tried under both names, so two are. In the last case the password does go out, but over TLS,
// and it is the server that ends the login.
INSTANTIATE_TEST_SUITE_P(
    Faults, FtpsRefusedTest,
    ::testing::Values(
        RefusedCase{"CertificateOfAnotherCa",
                    FtpTls::kRequire,
                    CaChoice::kOtherCa,
                    false,
                    {},
                    kUntrusted,
                    Lines{"AUTH TLS"}},
        RefusedCase{"TryingClientVerifiesToo",
                    FtpTls::kTry,
                    CaChoice::kOtherCa,
                    false,
                    {},
                    kUntrusted,
                    Lines{"AUTH TLS"}},
        RefusedCase{"TestCaNotInSystemStore",
                    FtpTls::kRequire,
                    CaChoice::kSystemStore,
                    false,
                    {},
                    kUntrusted,
                    Lines{"AUTH TLS"}},
        RefusedCase{"CertificateForAnotherHost",
                    FtpTls::kRequire,
                    CaChoice::kTestCa,
                    true,
                    {},
                    "The server's certificate was not accepted: SSL: no alternative certificate "
                    "subject name matches target host name '127.0.0.1'",
                    Lines{"AUTH TLS"}},
        RefusedCase{"MissingCaFile",
                    FtpTls::kRequire,
                    CaChoice::kMissingFile,
                    false,
                    {},
                    "The CA file for FTPS cannot be used: error setting certificate file: "
                    "/nonexistent/shop-ca.pem",
                    Lines{"AUTH TLS"}},
        RefusedCase{"AuthRefused",
                    FtpTls::kRequire,
                    CaChoice::kTestCa,
                    false,
                    {QStringLiteral("AUTH=534 TLS not available.")},
                    "The server does not offer TLS (FTPS): it answered \"534 TLS not available.\". "
                    "The connection was closed before the password was sent.",
                    kTlsRefused},
        // A server may echo the password; the message shows it masked.
        RefusedCase{"PasswordEchoedInReply",
                    FtpTls::kRequire,
                    CaChoice::kTestCa,
                    false,
                    {QStringLiteral("PASS=530 Wrong password: ") + kPassword},
                    "530 Wrong password: ****",
                    Lines{"AUTH TLS", "USER upload", "PASS ****"}}),
    [](const ::testing::TestParamInfo<RefusedCase>& tested) { return tested.param.name; });

// --- a login the server ended: the client logs in again, with TLS again

struct ReloginCase {
  const char* name;
  QStringList faults;
  // Empty: the file arrives; else the exact error of the upload.
  std::string error;
  Lines commands;
};

void PrintTo(const ReloginCase& c, std::ostream* os) {
  *os << c.name;
}

class FtpsReloginTest : public ::testing::TestWithParam<ReloginCase>, protected ClientFixture {};

TEST_P(FtpsReloginTest, LogsInAgainOnlyOverTls) {
  NEED_CERTIFICATES();
  const ReloginCase& c = GetParam();
  FtpServerProcess::Options options = ServerOptions(ServerKind::kTls);
  options.faults = c.faults;
  const QByteArray content = TestContent(2 * 65536);
  ASSERT_TRUE(Serve(options, Tls(FtpTls::kRequire, TestCertificates::Get().CaFile())));
  client.Connect();

  // One call covers it all: the refused STOR, the new login and the second STOR happen inside
  // Upload, and the caller sees only the final result.
  const std::string error = ErrorOf([&] { client.Upload(files.Write("a", content), "a.bin"); });
  EXPECT_EQ(error, c.error);
  EXPECT_EQ(error.find(kPassword.toStdString()), std::string::npos);
  QByteArray arrived;
  // The file must be there in full exactly when no error is expected; a complete file beside an
  // error fails as well.
  EXPECT_EQ(server->InboxFile("a.bin", &arrived) && arrived == content, c.error.empty());
  // No QUIT is expected, as the log is read while the client has not disconnected.
  EXPECT_EQ(Shape(server->Commands()), c.commands);
}

// In the first case the 421 hits only the first STOR, so the second login and upload go through.
// In the second case both AUTH commands of the new connection are refused, and the session ends
// without USER or PASS.
INSTANTIATE_TEST_SUITE_P(
    Faults, FtpsReloginTest,
    ::testing::Values(
        ReloginCase{"ClosedAtStore",
                    {QStringLiteral("STOR#1=421 Timeout.")},
                    "",
                    kTlsLogin + kRefusedPassiveStore + kTlsLogin + kPassiveStore},
        // The new connection offers no TLS (as when someone strips AUTH on the
        // way): the password stays home.
        ReloginCase{"NoTlsOnTheNewConnection",
                    {QStringLiteral("STOR#1=421 Timeout."), QStringLiteral("AUTH#2=534 No TLS."),
                     QStringLiteral("AUTH#3=534 No TLS.")},
                    "The server does not offer TLS (FTPS): it answered \"534 No TLS.\". The "
                    "connection was closed before the password was sent.",
                    kTlsLogin + kRefusedPassiveStore + kTlsRefused}),
    [](const ::testing::TestParamInfo<ReloginCase>& tested) { return tested.param.name; });

// --- what went without encryption is told, once per login

struct DowngradeCase {
  const char* name;
  ServerKind server;
  QStringList faults;
  FtpTls client;
  // Each notEncrypted, in order: whether the login went in the clear too.
  std::vector<bool> told;
  // Empty: the file arrives; else the exact error of Connect.
  std::string connectError;
  Lines commands;
};

void PrintTo(const DowngradeCase& c, std::ostream* os) {
  *os << c.name;
}

class FtpsDowngradeTest : public ::testing::TestWithParam<DowngradeCase>,
                          protected ClientFixture {};

TEST_P(FtpsDowngradeTest, WhatWentInTheClearIsToldOncePerLogin) {
  NEED_CERTIFICATES();
  const DowngradeCase& c = GetParam();
  FtpServerProcess::Options options = ServerOptions(c.server);
  options.faults = c.faults;
  const QByteArray content = TestContent(2 * 65536 + 7);
  ASSERT_TRUE(Serve(options, Tls(c.client, TestCertificates::Get().CaFile())));

  const std::string error = ErrorOf([&] { client.Connect(); });
  EXPECT_EQ(error, c.connectError);
  if (error.empty()) {
    // Two files on one login: told at the login, not for each file.
    EXPECT_EQ(ErrorOf([&] { client.Upload(files.Write("a", content), "a.bin"); }), "");
    EXPECT_EQ(ErrorOf([&] { client.Upload(files.Write("b", "b"), "b.bin"); }), "");
    client.Disconnect();
    QByteArray arrived;
    EXPECT_TRUE(server->InboxFile("a.bin", &arrived) && arrived == content);
  }
  EXPECT_EQ(notEncrypted, c.told);
  EXPECT_EQ(error.find(kPassword.toStdString()), std::string::npos) << error;
  EXPECT_EQ(Shape(server->Commands()), c.commands);
}

const Lines kProtRefusedLogin = {"AUTH TLS", "USER upload", "PASS ****", "PBSZ 0", "PROT P"};
// The second on the same login: binary type is set already.
const Lines kTwoPassiveStores =
    Lines{"EPSV", "TYPE I", "STOR a.bin", "SIZE a.bin", "EPSV", "STOR b.bin", "SIZE b.bin"};

INSTANTIATE_TEST_SUITE_P(
    Logins, FtpsDowngradeTest,
    ::testing::Values(
        DowngradeCase{"Encrypted",
                      ServerKind::kTls,
                      {},
                      FtpTls::kTry,
                      {},
                      "",
                      kTlsLogin + kTwoPassiveStores + Lines{"QUIT"}},
        // The password, the commands and the files went in the clear.
        DowngradeCase{"AuthRefused",
                      ServerKind::kTls,
                      {QStringLiteral("AUTH=500 No TLS here.")},
                      FtpTls::kTry,
                      {true},
                      "",
                      kTlsRefused + kPlainLogin + kTwoPassiveStores + Lines{"QUIT"}},
        // The login was encrypted; the files were not.
        DowngradeCase{"ProtRefused",
                      ServerKind::kTls,
                      {QStringLiteral("PROT=536 PROT P not allowed.")},
                      FtpTls::kTry,
                      {false},
                      "",
                      kProtRefusedLogin + Lines{"PWD"} + kTwoPassiveStores + Lines{"QUIT"}},
        // The server ended the login at the first STOR: the login again
        // went in the clear too, and is told again.
        DowngradeCase{"EachLoginAgain",
                      ServerKind::kPlain,
                      {QStringLiteral("STOR#1=421 Timeout.")},
                      FtpTls::kTry,
                      {true, true},
                      "",
                      kTlsRefused + kPlainLogin + Lines{"EPSV", "TYPE I", "STOR a.bin"} +
                          kTlsRefused + kPlainLogin + kTwoPassiveStores + Lines{"QUIT"}},
        // Required: the login went through over TLS, the files stay home.
        DowngradeCase{"ProtRefusedWhereRequired",
                      ServerKind::kTls,
                      {QStringLiteral("PROT=536 PROT P not allowed.")},
                      FtpTls::kRequire,
                      {},
                      "Logged in over TLS, but the server refused to encrypt the data connections "
                      "(PROT P): it answered \"536 PROT P not allowed.\". The connection was "
                      "closed before any file was sent.",
                      kProtRefusedLogin}),
    [](const ::testing::TestParamInfo<DowngradeCase>& tested) { return tested.param.name; });

// --- abort, over plain FTP (active) and over TLS: the upload stops at
// once, the client stays usable, and the next upload logs in again.

struct AbortCase {
  const char* name;
  bool tls;
};

class FtpAbortTest : public ::testing::TestWithParam<AbortCase>, protected ClientFixture {};

TEST_P(FtpAbortTest, AbortWhileSendingThenNextUploadWorks) {
  const bool tls = GetParam().tls;
  if (tls) {
    NEED_CERTIFICATES();
  }
  FtpServerProcess::Options options = ServerOptions(tls ? ServerKind::kTls : ServerKind::kPlain);
  options.throttleBytesPerSecond = tls ? 256 * 1024 : 64 * 1024;
  constexpr qsizetype kLargeSize = 16 * 1024 * 1024;
  int packets = 0;
  QObject::connect(&client, &FtpClient::OnPacketSent, [&] {
    if (++packets == 1) client.Abort();
  });
  if (tls)
    ASSERT_TRUE(Serve(options, Tls(FtpTls::kRequire, TestCertificates::Get().CaFile())));
  else
    ASSERT_TRUE(Serve(options));
  client.Connect();

  EXPECT_EQ(ErrorOf([&] { client.Upload(files.Write("big", TestContent(kLargeSize)), "big.bin"); }),
            "Socket send aborted");
  EXPECT_EQ(events.failure, 1);
  EXPECT_TRUE(client.IsConnected());
  EXPECT_LT(server->InboxFileSize("big.bin"), kLargeSize);

  EXPECT_EQ(ErrorOf([&] { client.Upload(files.Write("after", "after the abort"), "after.bin"); }),
            "");
  client.Disconnect();
  QByteArray arrived;
  EXPECT_TRUE(server->InboxFile("after.bin", &arrived));
  EXPECT_EQ(arrived, "after the abort");
  // The abort dropped the control connection; the next upload logged in again.
  const Lines login = tls ? kTlsLogin : Lines{"USER upload", "PASS ****", "PWD"};
  const std::string data = tls ? "EPSV" : "PORT *";
  const Lines expected = login + Lines{data, "TYPE I", "STOR big.bin"} + login +
                         Lines{data, "TYPE I", "STOR after.bin", "SIZE after.bin", "QUIT"};
  EXPECT_EQ(Shape(server->Commands()), expected);
}

INSTANTIATE_TEST_SUITE_P(Abort, FtpAbortTest,
                         ::testing::Values(AbortCase{"Plain", false}, AbortCase{"Tls", true}),
                         [](const ::testing::TestParamInfo<AbortCase>& tested) {
                           return tested.param.name;
                         });

}  // namespace
