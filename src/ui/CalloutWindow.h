#pragma once
#include "NonActivatingWindow.h"

struct CalloutPlacement;
class CalloutView;

// The callout's window: placed once, never focused, and clicks pass through it to
// whatever lies below.
class CalloutWindow : public NonActivatingWindow {
    Q_OBJECT
public:
    CalloutWindow(const CalloutPlacement& placement, const QString& text);

    CalloutView* view() const { return m_view; }

protected:
    QPainterPath outline() const override;

private:
    CalloutView* m_view;
};
