/*
 * Converts the project list to and from the JSON array stored under DirectorKeys::kProjects in
 * Defaults. encode joins each project's own encoding into an array by hand. decode parses it
 * all-or-nothing and reports the reason through the optional out-parameter. When the stored value
 * is unreadable, load starts from an empty list, keeps the raw value under a timestamped backup
 * key and logs why.
 */
#include "ProjectStore.h"

#include "DirectorKeys.h"
#include "core/Log.h"
#include "platform/Defaults.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>

namespace ProjectStore {

QByteArray encode(const std::vector<DProject>& projects)
{
    QByteArray out = "[";
    for (const DProject& p : projects) {
        // out starts as "[" with size 1, so a comma goes before every project but the first; two
        // projects give [A,B].
        if (out.size() > 1)
            out += ',';
        out += p.encode();
    }
    return out + ']';
}

std::optional<std::vector<DProject>> decode(const QByteArray& data, QString* why)
{
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(data, &err);
    if (err.error != QJsonParseError::NoError) {
        if (why)
            *why = err.errorString();
        return std::nullopt;
    }
    if (!doc.isArray()) {
        if (why)
            *why = QStringLiteral("not an array");
        return std::nullopt;
    }
    std::vector<DProject> out;
    const QJsonArray a = doc.array();
    for (qsizetype i = 0; i < a.size(); ++i) {
        std::optional<DProject> p = DProject::fromJson(a.at(i));
        // One unreadable record rejects the whole list, so load never returns a partial list.
        if (!p) {
            if (why)
                *why = QStringLiteral("record %1 unreadable").arg(i);
            return std::nullopt;
        }
        out.push_back(std::move(*p));
    }
    return out;
}

std::vector<DProject> load(Defaults& defaults)
{
    const QVariant v = defaults.value(DirectorKeys::kProjects);
    // A missing key is a first run: it gives an empty list with no backup and no log.
    if (!v.isValid())
        return {};
    QString why;
    if (v.typeId() == QMetaType::QByteArray) {
        if (std::optional<std::vector<DProject>> list = decode(v.toByteArray(), &why))
            return std::move(*list);
    } else {
        why = QStringLiteral("type %1").arg(QString::fromLatin1(v.typeName()));
    }
    const QString backup = DirectorKeys::kProjects + QStringLiteral(".broken-")
        + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    // A second unreadable load within the same second keeps the first copy.
    if (!defaults.contains(backup))
        defaults.setValue(backup, v);
    Log::i(QStringLiteral("DIRECTOR 项目列表无法读取,已另存为 %1,按空列表开始: %2").arg(backup, why));
    return {};
}

void save(Defaults& defaults, const std::vector<DProject>& projects)
{
    defaults.setValue(DirectorKeys::kProjects, encode(projects));
}

} // namespace ProjectStore
