/*
 * Fixed key strings for the director's settings in the user defaults; renaming one leaves values
 * stored under the old key unread.
 */
#pragma once
#include <QString>

// The director's keys in the user defaults.
namespace DirectorKeys {
inline const QString kProjects = QStringLiteral("tavi_director_v1");
inline const QString kDark = QStringLiteral("tavi_director_dark");
inline const QString kDefaultWorker = QStringLiteral("tavi_director_default_worker");
inline const QString kDefaultMode = QStringLiteral("tavi_director_default_mode");
inline const QString kAddTipHidden = QStringLiteral("tavi_director_addtip_hidden");
} // namespace DirectorKeys
