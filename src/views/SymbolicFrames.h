#pragma once

#include <QByteArray>
#include <QList>
#include <QPainterPath>
#include <QString>

// The tray icon's frames as symbolic icons of the freedesktop icon theme
// ("velloq-status-symbolic", one name per animation frame), for StatusNotifierItem hosts:
// they look an icon up by name and tint a symbolic one for their panel, light or dark. The
// shapes are the ones StatusIcon draws, turned into filled outlines.
namespace SymbolicFrames {

// Frames of the marching outline and of the pop with a check mark.
inline constexpr int busyFrames = 6;
inline constexpr int doneFrames = 6;

struct Frame
{
    QString name;
    QPainterPath outline;
};

QString idleName();
// The busy frame shown `seconds` into the animation.
int busyFrame(double seconds);
// The done frame shown `seconds` into the sequence.
int doneFrame(double seconds);
QString busyName(int frame);
QString doneName(int frame);
// What StatusIcon draws for a frame: the dash phase, the progress of the pop.
double busyPhase(int frame);
double doneProgress(int frame);

// Every frame, idle first, on StatusIcon's canvas (18 × 18, y up).
QList<Frame> all();
// The frame as a symbolic SVG: one path in the text colour that hosts replace.
QByteArray svg(const QPainterPath& outline);

// Writes the frames into `<themes>/hicolor/symbolic/apps/`, each only when it differs.
// False with the reason in `why` when one could not be written.
bool install(const QString& themes, QString* why = nullptr);

} // namespace SymbolicFrames
