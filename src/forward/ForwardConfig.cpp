#include "forward/ForwardConfig.h"

#include "store/StoredNames.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string trimmed(const std::string &text)
{
    const char *const space = " \t\r";
    const size_t first = text.find_first_not_of(space);
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(space) - first + 1);
}

bool wholeNumber(const std::string &text, int low, int high, int &value)
{
    if (text.empty() || text.size() > 9 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    value = std::stoi(text);
    return value >= low && value <= high;
}

// A topic level of its own: no separator, no wildcard, nothing MQTT reserves.
bool topicLevel(const std::string &text)
{
    return !text.empty() && text.size() <= 64 && text.find_first_of("/+#$ ") == std::string::npos &&
           text.find('\0') == std::string::npos;
}

struct NumberKey
{
    int ForwardConfig::*field;
    int low;
    int high;
};

const std::map<std::string, NumberKey> &numberKeys()
{
    static const std::map<std::string, NumberKey> keys{
        {"broker_port", {&ForwardConfig::brokerPort, 1, 65535}},
        {"batch_rows", {&ForwardConfig::batchRows, 1, 10000}},
        {"in_flight", {&ForwardConfig::inFlight, 1, 1000}},
        {"rows_per_second", {&ForwardConfig::rowsPerSecond, 1, 1000000}},
        {"ack_timeout_s", {&ForwardConfig::ackTimeoutSeconds, 1, 3600}},
        {"keepalive_s", {&ForwardConfig::keepaliveSeconds, 5, 3600}},
        {"retry_max_s", {&ForwardConfig::retryMaxSeconds, 1, 3600}},
        {"poll_ms", {&ForwardConfig::pollMilliseconds, 10, 60000}},
    };
    return keys;
}

const std::map<std::string, std::string ForwardConfig::*> &textKeys()
{
    static const std::map<std::string, std::string ForwardConfig::*> keys{
        {"broker_host", &ForwardConfig::brokerHost},
        {"tls_ca_file", &ForwardConfig::caFile},
        {"tls_cert_file", &ForwardConfig::certFile},
        {"tls_key_file", &ForwardConfig::keyFile},
        {"user", &ForwardConfig::user},
        {"password_file", &ForwardConfig::passwordFile},
        {"box", &ForwardConfig::box},
        {"site", &ForwardConfig::site},
        {"database", &ForwardConfig::database},
        {"cursor_file", &ForwardConfig::cursorFile},
    };
    return keys;
}

bool applyLine(const std::string &key, const std::string &value, ForwardConfig &config,
               std::string &why)
{
    const auto number = numberKeys().find(key);
    if (number != numberKeys().end()) {
        const NumberKey &rule = number->second;
        if (wholeNumber(value, rule.low, rule.high, config.*rule.field))
            return true;
        why = key + " must be a whole number from " + std::to_string(rule.low) + " to " +
              std::to_string(rule.high);
        return false;
    }
    const auto text = textKeys().find(key);
    if (text == textKeys().end()) {
        why = "unknown key " + key;
        return false;
    }
    config.*text->second = value;
    return true;
}

bool checkWhole(const ForwardConfig &config, std::string &why)
{
    if (config.brokerHost.empty())
        why = "broker_host is empty";
    else if (config.certFile.empty() != config.keyFile.empty())
        why = "tls_cert_file and tls_key_file go together";
    else if (!config.certFile.empty() && config.caFile.empty())
        why = "a client certificate needs tls_ca_file";
    else if (!config.passwordFile.empty() && config.user.empty())
        why = "password_file needs user";
    else if (config.database.empty() || config.cursorFile.empty())
        why = "database and cursor_file must name files";
    else if (config.database == config.cursorFile)
        why = "cursor_file must not be the feature database";
    return why.empty();
}

} // namespace

int ForwardConfig::port() const
{
    return brokerPort != 0 ? brokerPort : caFile.empty() ? 1883 : 8883;
}

bool readForwardConfig(const std::string &path, ForwardConfig &config, bool &configured,
                       std::string &error)
{
    config.database = std::string(kDataDirName) + "/" + kFeatureTableName + ".db";
    config.cursorFile = "/var/lib/torvo-forward/cursor.db";
    std::ifstream in(path);
    if (!in) {
        error = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    std::string line;
    int number = 0;
    std::string why;
    while (std::getline(in, line)) {
        ++number;
        const std::string text = trimmed(line);
        if (text.empty() || text[0] == '#' || text[0] == ';')
            continue;
        const size_t equals = text.find('=');
        if (equals == std::string::npos)
            why = "no '=' in \"" + text + "\"";
        else
            applyLine(trimmed(text.substr(0, equals)), trimmed(text.substr(equals + 1)), config,
                      why);
        if (!why.empty()) {
            error = path + ":" + std::to_string(number) + ": " + why;
            return false;
        }
    }
    configured = !config.box.empty() && !config.site.empty();
    if (!configured)
        return true;
    if (!topicLevel(config.box) || !topicLevel(config.site))
        why = "box and site must be at most 64 characters without '/', '+', '#', '$' or spaces";
    if (why.empty())
        checkWhole(config, why);
    if (!why.empty()) {
        error = path + ": " + why;
        return false;
    }
    return true;
}

bool readPasswordFile(ForwardConfig &config, std::string &error)
{
    if (config.passwordFile.empty())
        return true;
    const std::string &path = config.passwordFile;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    struct stat st
    {
    };
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        error = "cannot read the password file " + path + ": " + std::strerror(errno);
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    if (!S_ISREG(st.st_mode) || (st.st_mode & 077) != 0) {
        ::close(fd);
        std::ostringstream mode;
        mode << std::oct << (st.st_mode & 07777);
        error = "the password file " + path + " has mode 0" + mode.str() +
                ": it must be a plain file only its owner can read (chmod 600)";
        return false;
    }
    std::string text;
    char buffer[512];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0 && text.size() < 4096)
        text.append(buffer, size_t(n));
    ::close(fd);
    config.password = text.substr(0, text.find_first_of("\r\n"));
    if (config.password.empty()) {
        error = "the password file " + path + " is empty";
        return false;
    }
    return true;
}
