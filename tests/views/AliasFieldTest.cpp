/*
 * Drives an AliasField with simulated key presses and checks its hint text, the name it sends and
 * the text it ends up with. Saver stands in for the store: it records the name, then stays
 * suspended until answer() is called, so a test can look at the field in the middle of a save and
 * then let it succeed or fail. The hint and submit tests are tables whose rows each build a fresh
 * Saver and field. Two more tests cover a refused name and a stored name that changes while the
 * user types.
 */
#include "views/AliasField.h"
#include "core/APIError.h"

#include <QCoroSignal>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

const QString id = u"k3x9q2"_s;

// Saves the way the store does, answering when the test says.
class Saver : public QObject
{
    Q_OBJECT
public:
    QStringList names;
    // Read after the coroutine resumes, so it must be set before answer(). A value makes the save
    // throw APIError with status 409; empty lets it finish normally.
    std::optional<QString> refusal;

    // The callback captures this, so the Saver has to outlive the field. The tests declare the
    // Saver first, which destroys it last.
    AliasField::Save callback()
    {
        return [this](QString name) { return save(name); };
    }

    // Wakes a save that is already waiting; a signal emitted before the save starts is lost.
    void answer() { emit answered(); }

signals:
    void answered();

private:
    QCoro::Task<> save(QString name)
    {
        // Recorded before the suspension, so a test can check the name while the save is still
        // pending.
        names.append(name);
        co_await qCoro(this, &Saver::answered);
        if (refusal)
            throw APIError(*refusal, 409);
    }
};

// Replaces the text through editing operations and key events, because setText() would not emit
// textEdited as a user's typing does. An empty text leaves the field cleared, which the "named,
// cleared" row relies on.
void type(AliasField& field, const QString& text)
{
    field.field()->selectAll();
    field.field()->del();
    QTest::keyClicks(field.field(), text);
}

} // namespace

class AliasFieldTest : public QObject
{
    Q_OBJECT

private slots:
    void hints_data()
    {
        QTest::addColumn<std::optional<QString>>("alias");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("note");
        // QTest checks the type of a streamed value against its column, so a bare std::nullopt or
        // QString would not fit here.
        const std::optional<QString> none;
        const std::optional<QString> holiday = u"holiday"_s;
        QTest::newRow("no name, typed the id")
            << none << id << u"Type a name of 6+ characters, then press Return."_s;
        QTest::newRow("no name, only spaces")
            << none << u"   "_s << u"Type a name of 6+ characters, then press Return."_s;
        QTest::newRow("no name, a new one") << none << u" Holiday\t"_s << u"Press Return to save and copy."_s;
        QTest::newRow("named, same") << holiday << u"holiday"_s << u"Both links open this file."_s;
        QTest::newRow("named, other case") << holiday << u"  HOLIDAY "_s << u"Both links open this file."_s;
        QTest::newRow("named, cleared")
            << holiday << QString() << u"Press Return to save (removes the name)."_s;
        // The id counts as no name: over a stored name it gives the same hint as clearing the
        // field, over no name the same hint as blanks.
        QTest::newRow("named, typed the id")
            << holiday << id << u"Press Return to save (removes the name)."_s;
        QTest::newRow("named, another") << holiday << u"holidays"_s << u"Press Return to save and copy."_s;
        // What the service will refuse is named while typing.
        QTest::newRow("too short") << none << u"abc"_s << u"Use at least 6 characters."_s;
        // One character past the limit of 64.
        QTest::newRow("too long") << none << QString(65, u'a') << u"Use at most 64 characters."_s;
        // The underscore is what fails here; capitals alone are accepted, as the "other case" row
        // shows.
        QTest::newRow("other characters")
            << holiday << u"Holiday_2026"_s << u"Use only lower-case letters a–z, digits and hyphens."_s;
        QTest::newRow("hyphen at an end")
            << none << u"holiday-"_s << u"The name cannot start or end with a hyphen."_s;
    }

    void hints()
    {
        QFETCH(std::optional<QString>, alias);
        QFETCH(QString, typed);
        QFETCH(QString, note);
        Saver saver;
        AliasField field(u"velloq.test"_s, id, alias, saver.callback());
        QCOMPARE(field.prefix()->text(), u"velloq.test/"_s);
        QCOMPARE(field.field()->placeholderText(), id);
        QCOMPARE(field.field()->text(), alias.value_or(id));
        type(field, typed);
        QCOMPARE(field.noteText(), note);
    }

    // Return sends the trimmed, lower-case name; the same name in another case, or the id over
    // no name, only puts the stored text back.
    void submit_data()
    {
        QTest::addColumn<std::optional<QString>>("alias");
        QTest::addColumn<QString>("typed");
        // An empty string is a real save that removes the name, so "nothing sent" needs a marker
        // of its own.
        QTest::addColumn<QString>("sent"); // "-": nothing sent
        QTest::addColumn<QString>("note");
        QTest::addColumn<QString>("after");
        const std::optional<QString> none;
        const std::optional<QString> holiday = u"holiday"_s;
        QTest::newRow("new name") << none << u"  Holiday "_s << u"holiday"_s << u"Saved and copied."_s
                                  << u"holiday"_s;
        QTest::newRow("removed") << holiday << u" "_s << QString() << u"Custom name removed."_s << id;
        QTest::newRow("id over no name")
            << none << id << u"-"_s << u"Type a name of 6+ characters, then press Return."_s << id;
        QTest::newRow("other case") << holiday << u"HoliDay"_s << u"-"_s << u"Both links open this file."_s
                                    << u"holiday"_s;
    }

    void submit()
    {
        QFETCH(std::optional<QString>, alias);
        QFETCH(QString, typed);
        QFETCH(QString, sent);
        QFETCH(QString, note);
        QFETCH(QString, after);
        Saver saver;
        AliasField field(u"velloq.test"_s, id, alias, saver.callback());
        type(field, typed);
        QTest::keyClick(field.field(), Qt::Key_Return);
        if (sent == u"-"_s) {
            QVERIFY(saver.names.isEmpty());
        } else {
            // QCoro tasks start running at once, so the name is already recorded when keyClick()
            // returns, with the save suspended behind it.
            QCOMPARE(saver.names, QStringList{sent});
            QVERIFY(field.isSaving());
            QVERIFY(field.field()->isReadOnly());
            QCOMPARE(field.noteText(), u"Saving…"_s);
            // Return again while saving sends nothing more.
            QTest::keyClick(field.field(), Qt::Key_Return);
            QCOMPARE(saver.names.size(), 1);
            saver.answer();
        }
        // Runs the event loop until the save has wound up; rows that sent nothing pass
        // immediately.
        QTRY_VERIFY(!field.isSaving());
        QVERIFY(!field.field()->isReadOnly());
        QCOMPARE(field.noteText(), note);
        QCOMPARE(field.field()->text(), after);
        QCOMPARE(field.note()->toolTip(), QString());
    }

    void refusalShownInRedUntilTheNextEdit()
    {
        Saver saver;
        saver.refusal = u"This name is not available."_s;
        AliasField field(u"velloq.test"_s, id, std::nullopt, saver.callback());
        type(field, u"taken-name"_s);
        // The keypad's Enter is a different key code from Return and must submit as well.
        QTest::keyClick(field.field(), Qt::Key_Enter);
        saver.answer();
        QTRY_COMPARE(field.noteText(), u"This name is not available."_s);
        QCOMPARE(field.note()->text(), field.noteText());
        QCOMPARE(field.note()->toolTip(), u"This name is not available."_s);
        const QColor red = field.note()->palette().color(QPalette::WindowText);
        QVERIFY(red.red() > 200 && red.green() < 100);
        QVERIFY(!field.field()->isReadOnly());
        // The refused text stays for the user to correct, while saved() still gives the id.
        QCOMPARE(field.field()->text(), u"taken-name"_s);
        QCOMPARE(field.saved(), id);

        // Makes the text "taken-names", which is valid again, so both the message and its colour
        // must go.
        QTest::keyClick(field.field(), Qt::Key_S);
        QCOMPARE(field.noteText(), u"Press Return to save and copy."_s);
        QVERIFY(field.note()->palette().color(QPalette::WindowText) != red);
    }

    // A fresh read of the share never overwrites what the user is typing.
    void updateLeavesAnEditedFieldAlone()
    {
        Saver saver;
        QWidget window;
        // The window owns the field and is destroyed before the Saver declared above it.
        auto* field = new AliasField(u"velloq.test"_s, id, std::nullopt, saver.callback(), &window);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        field->update(u"from-elsewhere"_s);
        QCOMPARE(field->field()->text(), u"from-elsewhere"_s);

        window.activateWindow();
        field->field()->setFocus();
        // The field has to hold the focus for the next update to count as arriving during an edit.
        QTRY_VERIFY(field->field()->hasFocus());
        type(*field, u"typing"_s);
        field->update(u"holiday"_s);
        QCOMPARE(field->field()->text(), u"typing"_s);
        // The typed text stays but the stored name moves on, so later hints compare against
        // "holiday".
        QCOMPARE(field->saved(), u"holiday"_s);
        type(*field, u"HOLIDAY"_s);
        QCOMPARE(field->noteText(), u"Both links open this file."_s);
    }
};

QTEST_MAIN(AliasFieldTest)
#include "AliasFieldTest.moc"
