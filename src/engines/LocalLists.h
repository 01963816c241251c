#pragma once
#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>

// The vocabulary and quick replies of local mode, kept in the settings file ("localVocab",
// "localQuickReplies") as the same lists of strings the service answers with, behind the
// same list requests, so the windows and engines need not know where a list lives.
namespace LocalLists {

// What the service would answer for this list request, with the change applied here;
// nothing for a request it has no local counterpart for.
std::optional<QStringList> answer(const QString& path, const QByteArray& method, const std::optional<QJsonObject>& body);
QStringList vocabulary();
QStringList quickReplies();
bool empty();

} // namespace LocalLists
