/*
 * Reads the service location and sign-in token from the platform's defaults, and can widen the
 * process-wide TLS trust store from an environment variable. baseURL supplies the string that
 * hostOf turns into a socket address.
 */
#include "ServiceConfig.h"

#include "core/Log.h"
#include "platform/Platform.h"

#include <QSslCertificate>
#include <QSslConfiguration>

#ifndef TAVI_DEFAULT_BASE_URL
#define TAVI_DEFAULT_BASE_URL "https://tavi.example/app"
#endif

QString ServiceConfig::baseURL()
{
    QString base = Platform::get().defaults().string(QStringLiteral("baseURL")).trimmed();
    if (base.isEmpty())
        base = QStringLiteral(TAVI_DEFAULT_BASE_URL);
    while (base.endsWith('/'))
        base.chop(1);
    return base;
}

QString ServiceConfig::hostOf(const QString& baseURL)
{
    QString host = baseURL;
    const qsizetype scheme = host.indexOf(QLatin1String("://"));
    if (scheme >= 0)
        host = host.mid(scheme + 3);
    const qsizetype slash = host.indexOf(QLatin1Char('/'));
    if (slash >= 0)
        host = host.left(slash);
    return host;
}

QString ServiceConfig::token()
{
    return Platform::get().defaults().string(QStringLiteral("token"));
}

int ServiceConfig::trustExtraCertificates()
{
    const QString path = qEnvironmentVariable("TAVI_EXTRA_CA_CERTS");
    if (path.isEmpty())
        return 0;
    const QList<QSslCertificate> certs = QSslCertificate::fromPath(path, QSsl::Pem);
    if (certs.isEmpty()) {
        Log::i(QStringLiteral("DIAG TAVI_EXTRA_CA_CERTS 没有可用证书: ") + path);
        return 0;
    }
    // This changes the default for TLS connections made after the call, so it must run before the
    // first service request to take effect there.
    QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
    conf.addCaCertificates(certs);
    QSslConfiguration::setDefaultConfiguration(conf);
    Log::i(QStringLiteral("DIAG 额外信任证书 %1 张").arg(certs.size()));
    return int(certs.size());
}
