#include "views/MenuNameFullItem.h"

#include "core/MenuName.h"
#include "views/MenuIcons.h"
#include "views/WrappedText.h"

#include <QWidget>
#include <QWidgetAction>

namespace MenuName {

QWidgetAction* fullItem(const QString& text, QObject* parent)
{
    constexpr int labelWidth = 260;
    auto* container = new QWidget;
    auto* label = new WrappedText(text, container);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, MenuIcons::secondaryText(palette));
    label->setPalette(palette);
    const int height = label->heightForWidth(labelWidth);
    label->setGeometry(14, 4, labelWidth, height);
    container->setFixedSize(labelWidth + 28, height + 8);
    container->setAccessibleName(text);

    auto* action = new QWidgetAction(parent);
    action->setDefaultWidget(container);
    // Hosts that show the menu as text get the name too.
    action->setText(literal(text));
    return action;
}

} // namespace MenuName
