/*
 * Turns the tray icon's frames into filled outlines, serialises them as SVG and writes them into
 * an icon theme folder. `all` pairs each name with its outline, `svg` encodes one outline, and
 * `install` writes those whose content differs. `busyFrame` and `doneFrame` map elapsed time to an
 * index, and `busyPhase` and `doneProgress` map an index back to a drawing parameter, so the two
 * directions have to stay in step.
 */
#include "views/SymbolicFrames.h"

#include "views/StatusIcon.h"

#include <QDir>
#include <QFile>
#include <QPainterPathStroker>
#include <QSaveFile>
#include <QTransform>

#include <algorithm>
#include <cmath>

namespace SymbolicFrames {

namespace {

// One dash of 1.9 plus one gap of 1.9. `StatusIcon::dashPhase` holds the same length as a literal.
constexpr double dashPeriod = 3.8;

QPainterPath face()
{
    QPainterPath holes;
    // The same coordinates as the cut in `StatusIcon::drawIdle`, kept here as separate literals.
    holes.addEllipse(QRectF(5.6, 7, 2.4, 2.6));
    holes.addEllipse(QRectF(10, 7, 2.4, 2.6));
    QPainterPath smile;
    smile.moveTo(5.5, 5);
    smile.cubicTo(6.5, 2.2, 11.5, 2.2, 12.5, 5);
    smile.closeSubpath();
    return holes.united(smile);
}

QPainterPath idle()
{
    // The tiers are merged first, so the face is taken out of one outline and not out of
    // overlapping parts.
    return StatusIcon::silhouette().simplified().subtracted(face());
}

QPainterPath busy(int frame)
{
    // As StatusIcon::drawBusy strokes it, at this frame's dash offset.
    constexpr double width = 1.5;
    QPainterPathStroker stroker;
    stroker.setWidth(width);
    stroker.setCapStyle(Qt::RoundCap);
    stroker.setJoinStyle(Qt::RoundJoin);
    stroker.setDashPattern(QList<qreal>{1.9 / width, 1.9 / width});
    // Phases are zero or negative, while the stroker gets a positive offset: frame 2 has -1.267,
    // which becomes 2.533.
    double offset = std::fmod(busyPhase(frame), dashPeriod);
    if (offset < 0)
        offset += dashPeriod;
    stroker.setDashOffset(offset / width);
    // The area covered by the stroke becomes the outline, because `svg` writes a fill and no
    // stroke.
    return stroker.createStroke(StatusIcon::silhouette().simplified()).simplified();
}

QPainterPath done(int frame)
{
    const StatusIcon::DoneFrame shape = StatusIcon::doneFrame(doneProgress(frame));
    QTransform pop;
    pop.translate(9, 9);
    pop.scale(shape.scale, shape.scale);
    pop.translate(-9, -9);
    QPainterPath check;
    check.moveTo(5.8, 6.8);
    check.lineTo(8.2, 4.4);
    check.lineTo(12.4, 9.2);
    QPainterPathStroker stroker;
    stroker.setWidth(1.9);
    stroker.setCapStyle(Qt::RoundCap);
    stroker.setJoinStyle(Qt::RoundJoin);
    // The check mark is taken out before scaling, so it grows and shrinks with the figure, as in
    // `StatusIcon::drawDone`. The dots below are added unscaled.
    QPainterPath figure =
        pop.map(StatusIcon::silhouette().simplified().subtracted(stroker.createStroke(check)));
    if (shape.dotDiameter > 0) {
        const double r = shape.dotDiameter / 2;
        for (const double dx : {-shape.dotOffset, shape.dotOffset}) {
            for (const double dy : {-shape.dotOffset, shape.dotOffset}) {
                QPainterPath dot;
                dot.addEllipse(QPointF(9 + dx, 9 + dy), r, r);
                figure = figure.united(dot);
            }
        }
    }
    return figure;
}

QString number(double value)
{
    // Three decimals, then trailing zeros and a bare point are cut: 2.500 becomes 2.5 and 9.000
    // becomes 9. Testing for the point keeps 10 from losing its zero, and a tiny negative value
    // ends as 0 instead of -0.
    QString text = QString::number(value, 'f', 3);
    while (text.contains(u'.') && (text.endsWith(u'0') || text.endsWith(u'.')))
        text.chop(1);
    return text == QLatin1String("-0") ? QStringLiteral("0") : text;
}

} // namespace

QString idleName()
{
    return QStringLiteral("velloq-status-symbolic");
}

QString busyName(int frame)
{
    return QStringLiteral("velloq-status-busy-%1-symbolic").arg(frame);
}

QString doneName(int frame)
{
    return QStringLiteral("velloq-status-done-%1-symbolic").arg(frame);
}

double busyPhase(int frame)
{
    return -frame * dashPeriod / busyFrames;
}

double doneProgress(int frame)
{
    // Divided by one less than the count, so the last frame lands exactly on 1, the settled check
    // mark without dots.
    return double(frame) / (doneFrames - 1);
}

int busyFrame(double seconds)
{
    // After 1 s the offset is 2.2, and 2.2 / 3.8 × 6 = 3.47 selects frame 3.
    const double offset = std::fmod(6 * seconds, dashPeriod);
    return std::clamp(int(offset / dashPeriod * busyFrames), 0, busyFrames - 1);
}

int doneFrame(double seconds)
{
    // The index rises over the first half second: 0.25 s gives 2.5 and so frame 2, and from 0.5 s
    // on the clamp holds frame 5.
    return std::clamp(int(2 * seconds * (doneFrames - 1)), 0, doneFrames - 1);
}

QList<Frame> all()
{
    QList<Frame> frames{{idleName(), idle()}};
    for (int i = 0; i < busyFrames; ++i)
        frames.append({busyName(i), busy(i)});
    for (int i = 0; i < doneFrames; ++i)
        frames.append({doneName(i), done(i)});
    return frames;
}

QByteArray svg(const QPainterPath& outline)
{
    // The canvas has y up; SVG has y down.
    const auto x = [](double v) { return number(v); };
    const auto y = [](double v) { return number(StatusIcon::canvas - v); };
    QString d;
    // No close command is written, since filling closes each subpath by itself.
    for (int i = 0; i < outline.elementCount(); ++i) {
        const QPainterPath::Element e = outline.elementAt(i);
        if (e.isMoveTo()) {
            d += u'M' + x(e.x) + u' ' + y(e.y);
        } else if (e.isLineTo()) {
            d += u'L' + x(e.x) + u' ' + y(e.y);
        } else if (e.isCurveTo() && i + 2 < outline.elementCount()) {
            // A curve element holds the first control point, and the next two hold the second
            // control point and the end. The bound in the condition keeps this look-ahead inside
            // the path.
            const QPainterPath::Element c2 = outline.elementAt(i + 1);
            const QPainterPath::Element end = outline.elementAt(i + 2);
            d += u'C' + x(e.x) + u' ' + y(e.y) + u' ' + x(c2.x) + u' ' + y(c2.y) + u' ' + x(end.x) + u' ' +
                 y(end.y);
            i += 2;
        }
    }
    // The holes depend on the path's own fill rule, so it is carried over to the SVG.
    const QString rule =
        outline.fillRule() == Qt::OddEvenFill ? QStringLiteral("evenodd") : QStringLiteral("nonzero");
    return QStringLiteral("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"16\" height=\"16\" "
                          "viewBox=\"0 0 18 18\">\n"
                          "  <style type=\"text/css\" id=\"current-color-scheme\">.ColorScheme-Text { "
                          "color:#2e3436; }</style>\n"
                          "  <path class=\"ColorScheme-Text\" fill=\"currentColor\" fill-rule=\"%1\" "
                          "d=\"%2\"/>\n"
                          "</svg>\n")
        .arg(rule, d)
        .toUtf8();
}

bool install(const QString& themes, QString* why)
{
    const QString folder = themes + QStringLiteral("/hicolor/symbolic/apps");
    if (!QDir().mkpath(folder)) {
        if (why)
            *why = QStringLiteral("cannot make %1").arg(folder);
        return false;
    }
    for (const Frame& frame : all()) {
        const QString path = folder + u'/' + frame.name + QStringLiteral(".svg");
        const QByteArray content = svg(frame.outline);
        QFile existing(path);
        if (existing.open(QIODevice::ReadOnly) && existing.readAll() == content)
            continue;
        // The content goes to a temporary file that replaces the old one on commit, so a failed
        // write leaves the old icon whole. Frames written before the failure stay in place.
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size() || !file.commit()) {
            if (why)
                *why = QStringLiteral("%1: %2").arg(path, file.errorString());
            return false;
        }
    }
    return true;
}

} // namespace SymbolicFrames
