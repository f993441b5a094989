/*
 * Makes a small set of test certificates with the openssl command line, once per process and in a
 * folder of its own. The first call of Get() runs the constructor, which writes the openssl
 * configuration and then runs the steps in order: two authorities first, then three server
 * certificates. Order matters, as each server certificate is signed with the key of the first
 * authority. A step hands its arguments to Openssl(), which runs the program and turns a failure
 * into text in error_; the first failure ends the chain.
 */
#include "testcertificates.h"

#include "ftpserverfixture.h"

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>

namespace {

// openssl expands ${ENV::SERVER_SAN} while it loads the file, so the variable must be set for
// every run, also for an authority, which takes nothing from [server]. The CN under [dn] gives way
// to the -subj each request passes.
constexpr char kOpensslConfig[] = R"(
[req]
distinguished_name = dn
prompt = no
[dn]
CN = unused
[ca]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
[server]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature, keyEncipherment
extendedKeyUsage = serverAuth
subjectAltName = ${ENV::SERVER_SAN}
authorityKeyIdentifier = keyid
)";

}  // namespace

// The local static is built on the first call and kept, so a failed set-up is not tried again:
// later callers get the same object with the same error_.
const TestCertificates& TestCertificates::Get() {
  static const TestCertificates certificates;
  return certificates;
}

TestCertificates::TestCertificates() {
  if (!dir_.isValid()) {
    error_ = QStringLiteral("no temporary folder: ") + dir_.errorString();
    return;
  }
  QFile config(Path("openssl.cnf"));
  if (!config.open(QIODevice::WriteOnly) || config.write(kOpensslConfig) < 0) {
    error_ = QStringLiteral("cannot write the openssl configuration");
    return;
  }
  // Closing writes out what QFile still buffers; openssl, another process, reads the file next.
  config.close();
  // Each step sets error_ when it fails; the later ones are then skipped.
  MakeCa("ca", "Test Shop CA") && MakeCa("other-ca", "Other CA") &&
      MakeServer("server", QStringLiteral("IP:127.0.0.1"), KeyType::kEc) &&
      MakeServer("other-host", QStringLiteral("IP:127.0.0.2"), KeyType::kEc) &&
      MakeServer("rsa-server", QStringLiteral("IP:127.0.0.1"), KeyType::kRsa);
}

// Runs openssl with the arguments; false and error_ set when it fails.
bool TestCertificates::Openssl(const QStringList& arguments, const QString& san) {
#ifdef _WIN32
  // Under Wine: Linux's openssl through a shell, which writes its exit code
  // to a file once done (Wine gives a Linux program no standard streams of
  // the Windows process, nor its exit code); paths go as Linux names them.
  static int step = 0;
  // A number of its own for each run keeps the exit code of an earlier step from being taken for
  // this one's.
  const QString done = dir_.filePath(QStringLiteral("step-%1.done").arg(++step));
  const QString output = dir_.filePath(QStringLiteral("step-%1.log").arg(step));
  // Single quotes keep words with spaces whole, such as "/CN=Test Shop CA"; a word must not hold a
  // single quote itself.
  QString command = QStringLiteral("SERVER_SAN='%1' openssl").arg(san);
  for (const QString& argument : arguments) {
    const QString word = argument.startsWith(dir_.path()) ? ServerPath(argument) : argument;
    command += QStringLiteral(" '") + word + QLatin1Char('\'');
  }
  // The exit code goes to a .new file that is then renamed, so the wait below finds either no file
  // or a complete one, never an empty one.
  command += QStringLiteral(" >'%1' 2>&1; echo $? >'%2.new'; mv '%2.new' '%2'")
                 .arg(ServerPath(output), ServerPath(done));
  if (!QProcess::startDetached(QStringLiteral("Z:/bin/sh"), {QStringLiteral("-c"), command})) {
    error_ = QStringLiteral("cannot start Z:/bin/sh");
    return false;
  }
  QByteArray code;
  const bool finished = ProcessEventsUntil(
      [&] {
        QFile file(done);
        if (!file.open(QIODevice::ReadOnly)) return false;
        code = file.readAll().trimmed();
        return true;
      },
      30000);
  // The code is compared as text: echo wrote "0" and a newline, which trimmed() took off.
  if (!finished || code != "0") {
    QFile log(output);
    log.open(QIODevice::ReadOnly);
    error_ = QStringLiteral("openssl %1 failed: %2")
                 .arg(arguments.join(QLatin1Char(' ')), QString::fromLocal8Bit(log.readAll()));
    return false;
  }
  return true;
#else
  QProcess process;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("SERVER_SAN"), san);
  process.setProcessEnvironment(environment);
  // openssl writes its complaints to standard error; merged, they are in what readAll() returns
  // for error_.
  process.setProcessChannelMode(QProcess::MergedChannels);
  process.start(QStringLiteral("openssl"), arguments);
  // Also false when openssl could not be started, so a machine without it ends up here.
  if (!process.waitForFinished(30000)) {
    process.kill();
    process.waitForFinished(5000);
    error_ = QStringLiteral("openssl did not finish: ") + process.errorString();
    return false;
  }
  // The exit code means something only after a normal exit, so a crash is checked first.
  if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
    error_ = QStringLiteral("openssl %1 failed: %2")
                 .arg(arguments.join(QLatin1Char(' ')), QString::fromLocal8Bit(process.readAll()));
    return false;
  }
  return true;
#endif
}

// The end of a "req" command line: makes a new key, left without a passphrase by -nodes so that no
// run stops to ask for one. For kEc it begins "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1",
// for kRsa "-newkey rsa:2048".
QStringList TestCertificates::NewKey(KeyType type, const QString& keyFile) const {
  const QStringList key = type == KeyType::kEc
                              ? QStringList{QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                                            QStringLiteral("ec_paramgen_curve:prime256v1")}
                              : QStringList{QStringLiteral("rsa:2048")};
  return QStringList{QStringLiteral("-newkey")} + key +
         QStringList{QStringLiteral("-nodes"), QStringLiteral("-keyout"), keyFile,
                     QStringLiteral("-config"), Path("openssl.cnf")};
}

// -x509 makes "req" put out a self-signed certificate instead of a request: "ca" gives ca.pem and
// ca.key, and MakeServer() signs with the latter.
bool TestCertificates::MakeCa(const char* name, const char* commonName) {
  const QString base = Path(name);
  return Openssl(QStringList{QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-new"),
                             QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                             QStringLiteral("/CN=") + QString::fromLatin1(commonName),
                             QStringLiteral("-extensions"), QStringLiteral("ca"),
                             QStringLiteral("-out"), base + QStringLiteral(".pem")} +
                 NewKey(KeyType::kEc, base + QStringLiteral(".key")));
}

// A certificate for `san` signed by the test CA (<name>.crt, <name>.key),
// then certificate and key joined into <name>.pem.
bool TestCertificates::MakeServer(const char* name, const QString& san, KeyType type) {
  const QString base = Path(name);
  const QString key = base + QStringLiteral(".key");
  const QString crt = base + QStringLiteral(".crt");
  const QString csr = base + QStringLiteral(".csr");
  // First a key and a request, then the signing. The address gets into the certificate in the
  // second run, through the [server] section given by -extfile and -extensions. Each signing takes
  // the next serial number, since one authority must not issue the same number twice.
  const bool made =
      Openssl(QStringList{QStringLiteral("req"), QStringLiteral("-new"), QStringLiteral("-subj"),
                          QStringLiteral("/CN=") + san, QStringLiteral("-out"), csr} +
                  NewKey(type, key),
              san) &&
      Openssl(
          {QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"), csr,
           QStringLiteral("-CA"), CaFile(), QStringLiteral("-CAkey"), Path("ca.key"),
           QStringLiteral("-set_serial"), QString::number(nextSerial_++), QStringLiteral("-days"),
           QStringLiteral("2"), QStringLiteral("-extfile"), Path("openssl.cnf"),
           QStringLiteral("-extensions"), QStringLiteral("server"), QStringLiteral("-out"), crt},
          san);
  // Openssl() has set error_ already.
  if (!made) return false;
  QFile certificate(crt);
  QFile privateKey(key);
  QFile pem(base + QStringLiteral(".pem"));
  if (!certificate.open(QIODevice::ReadOnly) || !privateKey.open(QIODevice::ReadOnly) ||
      !pem.open(QIODevice::WriteOnly) ||
      pem.write(certificate.readAll() + privateKey.readAll()) < 0) {
    error_ = QStringLiteral("cannot write ") + pem.fileName();
    return false;
  }
  return true;
}
