#include "CalloutWindow.h"

#include "CalloutPlacement.h"
#include "CalloutView.h"

CalloutWindow::CalloutWindow(const CalloutPlacement& placement, const QString& text)
    : m_view(new CalloutView(placement.frame.size(), placement.arrowX, text, placement.arrowDown, this))
{
    setWindowFlag(Qt::WindowTransparentForInput);
    setWindowTitle(QStringLiteral("TaviMac Callout"));
    setAccessibleName(text);
    setGeometry(placement.frame);
    updateShape();
}

QPainterPath CalloutWindow::outline() const
{
    return m_view->outline();
}
