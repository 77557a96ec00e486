/*
 * Checks which JSON the account records accept, what they hold afterwards and what they write
 * back. The reading table sends bytes through reads(), which picks the decoder by record name and
 * reduces its result to yes or no. Most rows start from a valid document and change one key with
 * the helpers below, so a refusal can be traced to that key. Separate tests then look at decoded
 * values, and the writing table compares the exact bytes produced by contacts and parts.
 */
#include "core/AccountState.h"
#include "core/CodeRequest.h"
#include "core/Contact.h"
#include "core/Inbox.h"
#include "core/Message.h"
#include "core/MessagePart.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>
#include <QTest>

namespace {

// The smallest valid part: name and type are optional and left out. The message documents below
// embed it, so a change here also changes the values messageFields() expects.
const QByteArray kPart = R"({"item":0,"size":3})";
const QByteArray kContact = R"({"email":"b@example.com","status":"active","online":true})";

// The extra text is pasted in just before the closing brace, so it must be empty or begin with a
// comma, as in ,"createdAt":null.
QByteArray message(const QByteArray& extra = {})
{
    return R"({"id":"m1","from":"a@example.com","to":"b@example.com","kind":"pasteboard","parts":[)" + kPart +
           R"(],"size":3,"offset":0,"chunkSize":4096,"status":"pending")" + extra + "}";
}

// The same document with one key taken out.
QByteArray without(const QByteArray& json, const QString& key)
{
    // The input must be a JSON object. Anything else would parse to an empty object here, and the
    // row would then test "{}" instead of one missing key.
    QJsonObject object = QJsonDocument::fromJson(json).object();
    object.remove(key);
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// The same document with one key set to another value.
QByteArray with(const QByteArray& json, const QString& key, const QJsonValue& value)
{
    QJsonObject object = QJsonDocument::fromJson(json).object();
    // Inserting replaces a key that is already there, so the result never holds the same key
    // twice.
    object.insert(key, value);
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Reduces six unrelated decoders to one answer, so a single table can cover all of them. A new
// record type needs a branch here before rows can name it.
bool reads(const QString& record, const QByteArray& json)
{
    if (record == u"Contact")
        return Contact::decode(json).has_value();
    if (record == u"MessagePart")
        return MessagePart::decode(json).has_value();
    if (record == u"Message")
        return Message::decode(json).has_value();
    if (record == u"Inbox")
        return Inbox::decode(json).has_value();
    if (record == u"AccountState")
        return AccountState::decode(json).has_value();
    if (record == u"CodeRequest")
        return CodeRequest::decode(json).has_value();
    // Aborts instead of returning false; otherwise a misspelt record name would pass in each row
    // that expects a refusal.
    qFatal("unknown record");
}

} // namespace

class AccountRecordsTest : public QObject
{
    Q_OBJECT

private slots:
    void reading_data();
    void reading();
    void messageFields();
    void inboxFields();
    void signInAnswers();
    void writing_data();
    void writing();
    void contactEqualityAndHash();
};

void AccountRecordsTest::reading_data()
{
    QTest::addColumn<QString>("record");
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<bool>("valid");

    // Holds one message, one delivered id and one contact, so a row can damage any of the lists on
    // its own.
    const QByteArray inbox = R"({"email":"a@example.com","messages":[)" + message() +
                             R"(],"delivered":["m0"],"contacts":[)" + kContact + "]}";
    const QByteArray state = R"({"email":"a@example.com","token":"t","contacts":[)" + kContact + "]}";

    QTest::newRow("contact") << "Contact" << kContact << true;
    QTest::newRow("contact unknown key ignored")
        << "Contact" << with(kContact, "extra", QJsonArray{1}) << true;
    // All three keys of a contact are required: taking out any one of them refuses the record.
    for (const char* key : {"email", "status", "online"})
        QTest::addRow("contact without %s", key) << "Contact" << without(kContact, key) << false;
    // Only a JSON boolean will do for online. Neither the text "true" nor the number 1 is
    // converted.
    QTest::newRow("contact online as text") << "Contact" << with(kContact, "online", "true") << false;
    QTest::newRow("contact online as number") << "Contact" << with(kContact, "online", 1) << false;
    // Null in a required key is refused, whereas the optional name and type of a part accept it
    // below.
    QTest::newRow("contact email null") << "Contact" << with(kContact, "email", QJsonValue::Null) << false;
    QTest::newRow("contact as array") << "Contact" << QByteArray("[" + kContact + "]") << false;

    QTest::newRow("part") << "MessagePart" << kPart << true;
    QTest::newRow("part with nulls") << "MessagePart"
                                     << QByteArray(R"({"name":null,"type":null,"item":1,"size":2})") << true;
    QTest::newRow("part name a number") << "MessagePart" << with(kPart, "name", 5) << false;
    // A size of 2.5 is refused rather than rounded or cut to 2.
    QTest::newRow("part fractional size") << "MessagePart" << with(kPart, "size", 2.5) << false;
    QTest::newRow("part size as text") << "MessagePart" << with(kPart, "size", "3") << false;
    QTest::newRow("part without item") << "MessagePart" << without(kPart, "item") << false;
    // This is 2^64, which fits no 64-bit integer. The next row is 2^63 - 1, the largest signed
    // value, and must still read. Both are written as raw text so that the digits reach the
    // decoder unaltered.
    QTest::newRow("part huge size beyond 64 bits")
        << "MessagePart" << QByteArray(R"({"item":0,"size":18446744073709551616})") << false;
    QTest::newRow("part largest 64-bit size")
        << "MessagePart" << QByteArray(R"({"item":0,"size":9223372036854775807})") << true;

    QTest::newRow("message") << "Message" << message() << true;
    for (const char* key : {"id", "from", "to", "kind", "parts", "size", "offset", "chunkSize", "status"})
        QTest::addRow("message without %s", key) << "Message" << without(message(), key) << false;
    // A date needs whole seconds and a zone, given as Z or as a numeric offset. The rows that
    // follow break one of these rules at a time, or use a number in place of text.
    QTest::newRow("message createdAt")
        << "Message" << message(R"(,"createdAt":"2025-03-01T12:00:00Z")") << true;
    QTest::newRow("message createdAt with offset")
        << "Message" << message(R"(,"createdAt":"2025-03-01T13:00:00+01:00")") << true;
    QTest::newRow("message createdAt fractional")
        << "Message" << message(R"(,"createdAt":"2025-03-01T12:00:00.250Z")") << false;
    QTest::newRow("message createdAt without zone")
        << "Message" << message(R"(,"createdAt":"2025-03-01T12:00:00")") << false;
    QTest::newRow("message createdAt a number") << "Message" << message(R"(,"createdAt":0)") << false;
    // For this optional key null means the same as leaving it out.
    QTest::newRow("message createdAt null") << "Message" << message(R"(,"createdAt":null)") << true;
    QTest::newRow("message recipientOnline text")
        << "Message" << message(R"(,"recipientOnline":"yes")") << false;
    // The part has an item but no size. One unreadable part refuses the whole message instead of
    // being skipped.
    QTest::newRow("message with a bad part")
        << "Message" << with(message(), "parts", QJsonArray{QJsonObject{{"item", 0}}}) << false;
    QTest::newRow("message parts not a list")
        << "Message" << with(message(), "parts", QJsonObject{}) << false;
    // An empty list is fine; it is the missing key or a value of another type that is refused.
    QTest::newRow("message no parts") << "Message" << with(message(), "parts", QJsonArray{}) << true;

    QTest::newRow("inbox") << "Inbox" << inbox << true;
    // The delivered list may be missing or null, but once present it must hold nothing but text:
    // ["m0", 1] refuses the whole inbox.
    QTest::newRow("inbox without delivered") << "Inbox" << without(inbox, "delivered") << true;
    QTest::newRow("inbox delivered null") << "Inbox" << with(inbox, "delivered", QJsonValue::Null) << true;
    QTest::newRow("inbox delivered holds a number")
        << "Inbox" << with(inbox, "delivered", QJsonArray{"m0", 1}) << false;
    QTest::newRow("inbox without contacts") << "Inbox" << without(inbox, "contacts") << false;
    QTest::newRow("inbox without messages") << "Inbox" << without(inbox, "messages") << false;
    // The broken message is parsed back into an object because with() takes a JSON value, not
    // bytes. Without its status it is invalid, and that carries up to the inbox.
    QTest::newRow("inbox with a bad message")
        << "Inbox"
        << with(inbox, "messages", QJsonArray{QJsonDocument::fromJson(without(message(), "status")).object()})
        << false;

    QTest::newRow("account state") << "AccountState" << state << true;
    // The token may be missing, but if it is there it has to be text, as the next row shows.
    QTest::newRow("account state without token") << "AccountState" << without(state, "token") << true;
    QTest::newRow("account state token a number") << "AccountState" << with(state, "token", 1) << false;
    QTest::newRow("account state without contacts") << "AccountState" << without(state, "contacts") << false;
    // This contact has an email but neither status nor online, and it takes the whole account
    // state down with it.
    QTest::newRow("account state with a bad contact")
        << "AccountState" << with(state, "contacts", QJsonArray{QJsonObject{{"email", "x"}}}) << false;

    QTest::newRow("code request dev")
        << "CodeRequest" << QByteArray(R"({"email":"a","code":"123456"})") << true;
    // Without a code the request still reads; the code is optional.
    QTest::newRow("code request mailed") << "CodeRequest" << QByteArray(R"({"email":"a"})") << true;
    // A code must come as text. As a JSON number it could not keep a leading zero, which
    // signInAnswers() relies on with "012345".
    QTest::newRow("code request numeric code")
        << "CodeRequest" << QByteArray(R"({"email":"a","code":123456})") << false;

    // Input that is no JSON document at all must give an empty result from each of the six
    // decoders, be it nothing, a cut-off body or an HTML error page.
    for (const char* record : {"Contact", "MessagePart", "Message", "Inbox", "AccountState", "CodeRequest"}) {
        QTest::addRow("%s from empty bytes", record) << record << QByteArray() << false;
        QTest::addRow("%s from truncated JSON", record) << record << QByteArray("{\"email\":") << false;
        QTest::addRow("%s from HTML", record) << record << QByteArray("<html>502</html>") << false;
    }
}

void AccountRecordsTest::reading()
{
    QFETCH(QString, record);
    QFETCH(QByteArray, json);
    QFETCH(bool, valid);
    QCOMPARE(reads(record, json), valid);
}

// The reading table shows only that a message is accepted; this looks at the values, and at how a
// missing key differs from one that is set.
void AccountRecordsTest::messageFields()
{
    const auto plain = Message::decode(message());
    QVERIFY(plain);
    QCOMPARE(plain->createdAt, std::nullopt);
    QCOMPARE(plain->recipientOnline, std::nullopt);
    // The two empty values are name and type, followed by item 0 and size 3 from kPart.
    QCOMPARE(plain->parts, (QList<MessagePart>{{std::nullopt, std::nullopt, 0, 3}}));
    QCOMPARE(plain->chunkSize, 4096);

    const auto dated =
        Message::decode(message(R"(,"createdAt":"2025-03-01T12:00:00Z","recipientOnline":false)"));
    QVERIFY(dated);
    QCOMPARE(*dated->createdAt, QDateTime(QDate(2025, 3, 1), QTime(12, 0), Qt::UTC));
    // Comparing with a filled optional matters: false must arrive as a known "no", not as the
    // empty value an absent key gives.
    QCOMPARE(dated->recipientOnline, std::optional<bool>(false));

    // An offset designator names the same instant.
    const auto shifted = Message::decode(message(R"(,"createdAt":"2025-03-01T14:00:00+02:00")"));
    QVERIFY(shifted);
    // 14:00 at +02:00 is 12:00 UTC, and QDateTime equality compares instants, so the two match
    // despite their different text.
    QCOMPARE(*shifted->createdAt, *dated->createdAt);
}

void AccountRecordsTest::inboxFields()
{
    const QByteArray json = R"({"email":"a@example.com","messages":[],"contacts":[)" + kContact + "]}";
    const auto inbox = Inbox::decode(json);
    QVERIFY(inbox);
    // The document has no delivered key, and that reads as an empty list rather than as a failure.
    QVERIFY(inbox->delivered.isEmpty());
    QCOMPARE(inbox->contacts, (QList<Contact>{{"b@example.com", "active", true}}));

    const auto delivered = Inbox::decode(with(json, "delivered", QJsonArray{"m1", "m2"}));
    QVERIFY(delivered);
    QCOMPARE(delivered->delivered, (QStringList{"m1", "m2"}));
}

void AccountRecordsTest::signInAnswers()
{
    const auto state = AccountState::decode(R"({"email":"A@Example.com","contacts":[)" + kContact + "," +
                                            R"({"email":"c@example.com","status":"gone","online":false}]})");
    QVERIFY(state);
    // The address keeps the capitals it was sent with; decoding does not fold case.
    QCOMPARE(state->email, "A@Example.com");
    QCOMPARE(state->token, std::nullopt);
    // The service's order is kept, and an unknown status still reads.
    QCOMPARE(state->contacts.size(), 2);
    QCOMPARE(state->contacts[1].status, "gone");

    const auto code = CodeRequest::decode(R"({"email":"a@example.com","code":"012345"})");
    QVERIFY(code);
    // Kept as text, the code still starts with its zero.
    QCOMPARE(code->code, std::optional<QString>("012345"));
}

void AccountRecordsTest::writing_data()
{
    QTest::addColumn<QByteArray>("json");
    // The exact compact bytes expected. QJsonObject keeps its keys sorted, so the output is
    // alphabetical whatever order the input had.
    QTest::addColumn<QByteArray>("written");

    QTest::newRow("part without name and type")
        << QByteArray(R"({"item":2,"size":10})") << QByteArray(R"({"item":2,"size":10})");
    // A null read in is dropped on the way out, not written back as null.
    QTest::newRow("part nulls are left out") << QByteArray(R"({"name":null,"type":null,"item":2,"size":10})")
                                             << QByteArray(R"({"item":2,"size":10})");
    // The size is 2^53 + 1, which a double cannot hold; it would come out as 9007199254740992. The
    // row passes only if the number stays an integer both in reading and in writing.
    QTest::newRow("part with name") << QByteArray(R"({"name":"a b.txt","item":0,"size":9007199254740993})")
                                    << QByteArray(R"({"item":0,"name":"a b.txt","size":9007199254740993})");
    QTest::newRow("part with type") << QByteArray(R"({"type":"public.folder","item":1,"size":0})")
                                    << QByteArray(R"({"item":1,"size":0,"type":"public.folder"})");
    QTest::newRow("contact") << kContact
                             << QByteArray(R"({"email":"b@example.com","online":true,"status":"active"})");
}

void AccountRecordsTest::writing()
{
    QFETCH(QByteArray, json);
    QFETCH(QByteArray, written);
    QJsonObject object;
    // The word "email" in the text decides which record the row is about, so a part row must not
    // contain it, not even in a file name.
    if (json.contains("email")) {
        const auto contact = Contact::decode(json);
        QVERIFY(contact);
        object = contact->toJson();
        // Reading the written object again must give an equal record, apart from the check on its
        // bytes below.
        QCOMPARE(Contact::fromJson(object), contact);
    } else {
        const auto part = MessagePart::decode(json);
        QVERIFY(part);
        object = part->toJson();
        QCOMPARE(MessagePart::fromJson(object), part);
    }
    QCOMPARE(QJsonDocument(object).toJson(QJsonDocument::Compact), written);
}

void AccountRecordsTest::contactEqualityAndHash()
{
    // Each comparison below changes one field, so equality has to look at all three. The address
    // is compared with its case: B@ and b@ are different contacts.
    const Contact a{"b@example.com", "active", true};
    QCOMPARE(a, (Contact{"b@example.com", "active", true}));
    QVERIFY(a != (Contact{"b@example.com", "active", false}));
    QVERIFY(a != (Contact{"b@example.com", "waiting", true}));
    QVERIFY(a != (Contact{"B@example.com", "active", true}));
    // The first two entries are equal and must also hash alike to collapse into one. The third
    // differs in online, which leaves two.
    const QSet<Contact> set{a, Contact{"b@example.com", "active", true},
                            Contact{"b@example.com", "active", false}};
    QCOMPARE(set.size(), 2);
}

QTEST_GUILESS_MAIN(AccountRecordsTest)
#include "AccountRecordsTest.moc"
