/*
 * Exposes a string list as a flat list model. Each row gives its phrase for display, tooltip and
 * accessibility text, and its digit label under DigitRole. setPhrases resets the whole model at
 * once.
 */
#include "QuickReplyModel.h"

#include "QuickReplyOrder.h"

QuickReplyModel::QuickReplyModel(QObject* parent) : QAbstractListModel(parent) {}

void QuickReplyModel::setPhrases(const QStringList& phrases)
{
    beginResetModel();
    m_phrases = phrases;
    endResetModel();
}

int QuickReplyModel::rowCount(const QModelIndex& parent) const
{
    // Only the invisible root has children, which keeps the model flat.
    return parent.isValid() ? 0 : int(m_phrases.size());
}

QVariant QuickReplyModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= m_phrases.size())
        return {};
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
    case Qt::AccessibleTextRole:
        return m_phrases.at(index.row());
    case DigitRole:
        return QuickReplyOrder::digitLabel(index.row());
    default:
        return {};
    }
}

Qt::ItemFlags QuickReplyModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
    // Drag is added only while m_draggable is set. setDraggable emits no change signal, so views
    // see the new flags when they next ask for them.
    if (m_draggable)
        f |= Qt::ItemIsDragEnabled;
    return f;
}
