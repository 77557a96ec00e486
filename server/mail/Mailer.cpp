/*
 * Builds one plain-text message in memory and passes it to an SMTP server through a libcurl easy
 * handle. send checks the settings and both addresses, joins headers and body into a Reader, and
 * blocks in curl_easy_perform while libcurl drains that Reader through readPayload. The caller's
 * atomic flag reaches libcurl through abandonCheck, and a transfer stopped that way ends like a
 * failed one, in an exception with libcurl's error text. Each send makes and frees its own handle.
 */
#include "Mailer.h"

#include "api/Tokens.h"
#include "api/UtcTime.h"

#include <curl/curl.h>

#include <cstring>
#include <stdexcept>

namespace velloq::server {

namespace {

struct Reader
{
    std::string text;
    std::size_t at = 0;
};

std::size_t readPayload(char* buffer, std::size_t size, std::size_t count, void* user)
{
    auto* reader = static_cast<Reader*>(user);
    // With 10 bytes left and a larger buffer n is 10; the next call returns 0, which tells libcurl
    // that the upload is complete.
    std::size_t n = std::min(size * count, reader->text.size() - reader->at);
    std::memcpy(buffer, reader->text.data() + reader->at, n);
    reader->at += n;
    return n;
}

std::string domainOf(const std::string& address)
{
    auto at = address.rfind('@');
    return at == std::string::npos ? "localhost" : address.substr(at + 1);
}

// libcurl asks about once a second, also while it waits for a silent server.
int abandonCheck(void* abandon, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    return static_cast<const std::atomic<bool>*>(abandon)->load() ? 1 : 0;
}

} // namespace

Mailer::Mailer(Settings settings) : settings_(std::move(settings))
{
    curl_global_init(CURL_GLOBAL_DEFAULT);
}

bool Mailer::safeAddress(const std::string& address)
{
    if (address.empty() || address.size() > 254)
        return false;
    // The unsigned type matters: as signed chars, UTF-8 bytes from 0x80 up would be negative and
    // fail the first test. CR and LF are refused here, so an address cannot end its header line.
    for (unsigned char c : address)
        if (c <= ' ' || c == 0x7f || c == '<' || c == '>' || c == ',' || c == '"' || c == '\\')
            return false;
    auto at = address.find('@');
    return at != std::string::npos && at > 0 && at == address.rfind('@') && at + 1 < address.size();
}

void Mailer::send(const std::string& to, const std::string& subject, const std::string& text,
                  const std::atomic<bool>* abandon) const
{
    if (!configured())
        throw std::runtime_error("no mail server is configured");
    if (!safeAddress(to) || !safeAddress(settings_.from))
        throw std::runtime_error("refused address");
    Reader reader;
    reader.text = "Date: " + UtcTime::httpDate(UtcTime::now()) + "\r\n" + "To: <" + to + ">\r\n" + "From: <" +
                  settings_.from + ">\r\n" + "Message-ID: <" + Tokens::random(18) + "@" +
                  domainOf(settings_.from) + ">\r\n" + "Subject: " + subject + "\r\n" +
                  "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" + text + "\r\n";

    CURL* curl = curl_easy_init();
    if (!curl)
        throw std::runtime_error("libcurl failed to start");
    // libcurl does not copy this list, so it has to outlive curl_easy_perform.
    curl_slist* recipients = curl_slist_append(nullptr, ("<" + to + ">").c_str());
    std::string from = "<" + settings_.from + ">";
    curl_easy_setopt(curl, CURLOPT_URL, settings_.url.c_str());
    curl_easy_setopt(curl, CURLOPT_MAIL_FROM, from.c_str());
    curl_easy_setopt(curl, CURLOPT_MAIL_RCPT, recipients);
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, readPayload);
    curl_easy_setopt(curl, CURLOPT_READDATA, &reader);
    curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
    if (abandon) {
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, abandonCheck);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(abandon));
        // Progress reports are off by default, and without this line abandonCheck would not be
        // called.
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    }
    if (settings_.requireTls)
        curl_easy_setopt(curl, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
    if (!settings_.user.empty()) {
        curl_easy_setopt(curl, CURLOPT_USERNAME, settings_.user.c_str());
        curl_easy_setopt(curl, CURLOPT_PASSWORD, settings_.password.c_str());
    }
    CURLcode rc = curl_easy_perform(curl);
    // Freed before rc is looked at, so the throw below leaks neither list nor handle.
    curl_slist_free_all(recipients);
    curl_easy_cleanup(curl);
    if (rc != CURLE_OK)
        throw std::runtime_error(curl_easy_strerror(rc));
}

} // namespace velloq::server
