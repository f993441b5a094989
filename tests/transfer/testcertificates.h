#pragma once

// Certificates for the FTPS tests, made once per test run with the openssl
// command into a temporary folder: a test CA, a second CA that signed
// nothing here, and server certificates signed by the test CA.

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

class TestCertificates {
 public:
  static const TestCertificates& Get();

  // Empty when everything was made, else what went wrong.
  const QString& Error() const { return error_; }

  QString CaFile() const { return Path("ca.pem"); }
  QString OtherCaFile() const { return Path("other-ca.pem"); }
  // EC certificates with their keys in one PEM file, as the test server
  // takes them: for 127.0.0.1, and for 127.0.0.2.
  QString ServerPem() const { return Path("server.pem"); }
  QString OtherHostPem() const { return Path("other-host.pem"); }
  // An RSA certificate for 127.0.0.1 and its key, apart, as the shops'
  // servers take them. RSA, as Debian's vsftpd offers only an ECDHE-RSA
  // cipher under TLS 1.2 (its default ssl_ciphers).
  QString RsaServerCertFile() const { return Path("rsa-server.crt"); }
  QString RsaServerKeyFile() const { return Path("rsa-server.key"); }

 private:
  enum class KeyType { kEc, kRsa };

  TestCertificates();
  QString Path(const char* name) const { return dir_.filePath(QString::fromLatin1(name)); }
  bool Openssl(const QStringList& arguments, const QString& san = QStringLiteral("IP:127.0.0.1"));
  QStringList NewKey(KeyType type, const QString& keyFile) const;
  bool MakeCa(const char* name, const char* commonName);
  bool MakeServer(const char* name, const QString& san, KeyType type);

  QTemporaryDir dir_;
  QString error_;
  int nextSerial_ = 2;  // each server certificate its own serial number
};

#define NEED_CERTIFICATES()                              \
  ASSERT_TRUE(TestCertificates::Get().Error().isEmpty()) \
      << "cannot make the test certificates: " << TestCertificates::Get().Error().toStdString()
