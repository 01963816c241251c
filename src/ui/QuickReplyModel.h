#pragma once
#include <QAbstractListModel>
#include <QStringList>

// The rows of the quick-reply editor: one phrase per row, with its digit key.
class QuickReplyModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { DigitRole = Qt::UserRole + 1 };

    explicit QuickReplyModel(QObject* parent = nullptr);

    void setPhrases(const QStringList& phrases);
    const QStringList& phrases() const { return m_phrases; }
    // Rows can be dragged only while the list may be edited.
    void setDraggable(bool draggable) { m_draggable = draggable; }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    QStringList m_phrases;
    bool m_draggable = true;
};
