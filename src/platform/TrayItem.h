#pragma once

#include <QIcon>
#include <QObject>

#include <memory>

class QMenu;

// The app's icon in the panel's tray, with its menu.
class TrayItem : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // The backend for this session.
    static std::unique_ptr<TrayItem> create(QObject* parent = nullptr);
    // The app's glyph, drawn for the panel's light or dark theme.
    static QIcon defaultIcon();

    virtual bool isAvailable() const = 0;
    // Shows the icon with `menu` (not owned; it must outlive the item).
    virtual void install(QMenu* menu) = 0;
    virtual void setIcon(const QIcon& icon) = 0;
    virtual void setToolTip(const QString& text) = 0;

signals:
    // A click on the icon itself (not on its menu).
    void activated();
};
