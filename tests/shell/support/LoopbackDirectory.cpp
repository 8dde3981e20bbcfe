/*
 * Prepares a throwaway certificate, a hosts file, a launcher script and a folder of answers, then
 * starts a TLS server on them and waits for its port. The steps run in that order inside the
 * constructor, and the first that fails leaves its reason in problem and returns, so an empty
 * problem means that port 443 accepted a connection. The caller runs the launcher later, while the
 * object and its server are still alive.
 */
#include "tests/shell/support/LoopbackDirectory.h"

#include "radio/directory/RadioDirectory.h"
#include "tests/shell/support/Desktop.h"
#include "tests/support/radio/DirectoryFixtures.h"

#include <chrono>
#include <thread>

namespace lumentide::test
{
namespace
{
constexpr const char* trustedBundle = "/etc/ssl/certs/ca-certificates.crt";

// Taken from the player's own defaults, so the certificate and the hosts file cover the names it
// asks for. The default host comes first and also becomes the certificate's common name.
juce::StringArray directoryHosts()
{
    const ui::RadioDirectoryConfig defaults;
    juce::StringArray hosts{defaults.defaultHost};
    for (const auto& mirror : defaults.mirrors)
        hosts.add(mirror);
    return hosts;
}

bool answersOn443()
{
    // A plain TCP connect limited to 200 ms; no TLS handshake or request is made.
    juce::StreamingSocket socket;
    return socket.connect("127.0.0.1", 443, 200);
}
} // namespace

LoopbackDirectory::LoopbackDirectory(const std::string& topStationsJson)
{
    const auto hosts = directoryHosts();
    // The server below speaks only TLS, and mount --bind needs a target file that already exists.
    if (ui::RadioDirectoryConfig().scheme != "https" || !juce::File(trustedBundle).existsAsFile())
    {
        problem = "the player does not reach the directory over HTTPS through the system's bundle";
        return;
    }
    // TLS clients match a host against these subjectAltName entries, so every name has to be
    // listed, as in DNS:a,DNS:b.
    juce::StringArray names;
    for (const auto& host : hosts)
        names.add("DNS:" + host);
    juce::ChildProcess request;
    // -nodes leaves the key without a passphrase, so neither this command nor the server stops to
    // ask for one.
    const bool started = request.start(juce::StringArray{
        "openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2",
        "-subj", "/CN=" + hosts[0], "-addext", "subjectAltName=" + names.joinIntoString(","), "-keyout",
        folder.file("key.pem").getFullPathName(), "-out", folder.file("cert.pem").getFullPathName()});
    // The comma operator reads the output to its end before the exit code is asked for; neither
    // happens when the start failed.
    if (!started || (request.readAllProcessOutput(), request.getExitCode()) != 0)
    {
        problem = "openssl could not make a certificate";
        return;
    }
    // Written as they stand: the framework would end each line with CR LF.
    juce::String hostsText = "127.0.0.1 localhost\n::1 localhost\n";
    // The two localhost lines above stay necessary because the mounted file hides the system's
    // whole hosts file.
    for (const auto& host : hosts)
        hostsText << "127.0.0.1 " << host << "\n";
    folder.file("hosts").replaceWithText(hostsText, false, false, "\n");
    // The player alone sees these names and this certificate: sh binds both over the system's
    // files in a mount namespace of its own, then becomes the player.
    const auto quoted = [](const juce::String& path) { return "'" + path + "'"; };
    const auto launcher = folder.file("start-player");
    // Within the sh -c text, $0, $1 and $2 are the hosts file, the certificate and the player, in
    // the order they follow it. The && chain starts the player only after both mounts succeeded.
    // The paths are quoted without escaping, so none may contain a single quote.
    launcher.replaceWithText(
        "#!/bin/sh\nexec unshare --mount -- sh -c 'mount --bind \"$0\" /etc/hosts && "
        "mount --bind \"$1\" "
            + juce::String(trustedBundle) + " && exec \"$2\"' " + quoted(folder.file("hosts").getFullPathName()) + " "
            + quoted(folder.file("cert.pem").getFullPathName()) + " " + quoted(LUMENTIDE_PLAYER_PATH) + "\n",
        false, false, "\n");
    launcher.setExecutePermission(true);
    // Dropping the leading slash keeps the file below www; getChildFile would take the target as
    // an absolute path otherwise.
    const auto top = folder.file("www").getChildFile(juce::String(topStationsTarget).substring(1));
    top.getParentDirectory().createDirectory();
    top.replaceWithText(topStationsJson, false, false, "\n");

    // -WWW looks files up relative to the server's working folder, hence www as the last argument.
    server = spawn({"openssl", "s_server", "-quiet", "-accept", "443", "-WWW", "-cert",
                    folder.file("cert.pem").getFullPathName().toStdString(), "-key",
                    folder.file("key.pem").getFullPathName().toStdString()},
                   {}, -1, -1, folder.file("www").getFullPathName().toStdString());
    // The process exists before it listens, so the port is tried again every 50 ms until it
    // accepts or the time is up.
    const auto deadline = std::chrono::steady_clock::now() + loadedMachineLimit;
    while (!answersOn443())
    {
        if (std::chrono::steady_clock::now() > deadline)
        {
            problem = "openssl s_server does not answer on port 443";
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

LoopbackDirectory::~LoopbackDirectory() { stopProcess(server); }

// The path is returned even when the script was not written, so isRunning() has to be asked first.
std::string LoopbackDirectory::playerLauncher() const
{
    return folder.file("start-player").getFullPathName().toStdString();
}
} // namespace lumentide::test
