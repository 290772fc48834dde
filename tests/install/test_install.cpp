// The release build installed as a distribution installs it (stage.cmake: DESTDIR, prefix
// /usr) and as its Debian package: the files a desktop needs and what they hold, the
// package's fields and contents, the package installed by dpkg into a scratch root, and the
// program started from there.
#include "tests/support/Process.h"

#include <QColor>
#include <QFile>
#include <QImage>
#include <QSet>
#include <QString>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace velmor::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::string kStage = VELMOR_STAGE_DIR;
const std::string kPackageDir = VELMOR_PACKAGE_DIR;

// Every file of the installation, below the root: the launcher on the PATH, the program and
// with-synth beside each other in libexec, its desktop entry, its icons in the hicolor theme
// and its manual page.
const std::string kLauncher = "usr/bin/velmor";
const std::string kProgram = "usr/libexec/velmor/velmor";
const std::string kWithSynth = "usr/libexec/velmor/with-synth";
const std::set<std::string> kExecutables = {kLauncher, kProgram, kWithSynth};
const std::set<std::string> kInstalledFiles = {
    kLauncher,
    kProgram,
    kWithSynth,
    "usr/share/applications/velmor.desktop",
    "usr/share/icons/hicolor/16x16/apps/velmor.png",
    "usr/share/icons/hicolor/32x32/apps/velmor.png",
    "usr/share/icons/hicolor/48x48/apps/velmor.png",
    "usr/share/icons/hicolor/scalable/apps/velmor.svg",
    "usr/share/man/man1/velmor.1.gz",
};

// The regular files below `root`, as paths relative to it.
std::set<std::string> filesUnder(const std::string& root) {
    std::set<std::string> files;
    std::error_code ec;
    for (const auto& entry : fs::recursive_directory_iterator(root, ec)) {
        if (entry.is_regular_file())
            files.insert(fs::relative(entry.path(), root).string());
    }
    return files;
}

// Runs a tool to its end; a failure (with what it printed) when it does not finish.
RunResult run(const std::vector<std::string>& argv,
              const std::map<std::string, std::string>& env = {}) {
    const auto result = runProgram(argv, env, 60s);
    if (!result) {
        ADD_FAILURE() << argv.front() << " did not finish in 60 s";
        return {};
    }
    return *result;
}

std::string describe(const RunResult& result) {
    return "status " + std::to_string(result.status) + "\nstdout:\n" + result.out + "\nstderr:\n" +
           result.err;
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        result.push_back(line);
    return result;
}

std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::istringstream in(text);
    for (std::string part; std::getline(in, part, separator);)
        parts.push_back(part);
    return parts;
}

std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\n");
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t\n") - first + 1);
}

// The one package that stage.cmake built.
std::string packageFile() {
    std::vector<std::string> found;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(kPackageDir, ec)) {
        if (entry.path().extension() == ".deb")
            found.push_back(entry.path().string());
    }
    if (found.size() != 1) {
        ADD_FAILURE() << "expected one .deb in " << kPackageDir << ", found " << found.size();
        return {};
    }
    return found.front();
}

// ---------------------------------------------------------------------------------------
// The installed tree

TEST(InstallTree, HoldsTheProgramAndItsDesktopFilesOnly) {
    EXPECT_EQ(filesUnder(kStage), kInstalledFiles);
    for (const std::string& path : kExecutables) {
        struct stat st {};
        ASSERT_EQ(stat((kStage + "/" + path).c_str(), &st), 0) << path;
        EXPECT_EQ(st.st_mode & 0777, 0755u) << path << " must be executable by everyone";
    }
}

TEST(InstallTree, LauncherAndWithSynthAreShellScriptsThatParse) {
    // The binary is an ELF file; the other two are read by the shells their first lines name.
    EXPECT_EQ(readFile(kStage + "/" + kProgram).substr(0, 4), "\x7f"
                                                              "ELF");
    const std::pair<std::string, std::string> scripts[] = {{kLauncher, "sh"}, {kWithSynth, "bash"}};
    for (const auto& [path, shell] : scripts) {
        const std::string text = readFile(kStage + "/" + path);
        const std::string first = text.substr(0, text.find('\n'));
        EXPECT_TRUE(first == "#!/bin/" + shell || first == "#!/usr/bin/env " + shell)
            << path << " starts " << first;
        const RunResult parsed = run({shell, "-n", kStage + "/" + path});
        EXPECT_EQ(parsed.status, 0) << path << ": " << describe(parsed);
    }
}

// The [Desktop Entry] group of a desktop entry, key by key.
std::map<std::string, std::string> desktopEntry(const std::string& text) {
    std::map<std::string, std::string> keys;
    bool inGroup = false;
    for (const std::string& line : lines(text)) {
        if (line.starts_with('['))
            inGroup = line == "[Desktop Entry]";
        else if (const auto equals = line.find('='); inGroup && equals != std::string::npos)
            keys[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return keys;
}

TEST(InstallTree, DesktopEntryIsValidAndNamesTheInstalledProgramAndIcon) {
    const std::string path = kStage + "/usr/share/applications/velmor.desktop";
    const RunResult check = run({"desktop-file-validate", path});
    // Errors, warnings and hints alike: a clean entry prints nothing.
    EXPECT_EQ(check.status, 0) << describe(check);
    EXPECT_EQ(check.out + check.err, "") << describe(check);

    auto entry = desktopEntry(readFile(path));
    const std::map<std::string, std::string> expected = {{"Type", "Application"},
                                                         {"Name", "VELMOR"},
                                                         {"Exec", "velmor"},
                                                         {"Icon", "velmor"},
                                                         {"Terminal", "false"}};
    for (const auto& [key, value] : expected) {
        const auto found = entry.find(key);
        ASSERT_NE(found, entry.end()) << "no " << key << "=";
        EXPECT_EQ(found->second, value) << key;
    }
    EXPECT_FALSE(entry["GenericName"].empty()) << "no GenericName=";
    EXPECT_FALSE(entry["Comment"].empty()) << "no Comment=";
    const auto categories = split(entry["Categories"], ';');
    for (const char* category : {"Audio", "Music"})
        EXPECT_NE(std::find(categories.begin(), categories.end(), category), categories.end())
            << "Categories lacks " << category;

    // What the entry names is what was installed: the launcher on the PATH of /usr/bin and
    // the icon in the theme.
    EXPECT_TRUE(fs::is_regular_file(kStage + "/usr/bin/" + entry.at("Exec")));
    EXPECT_TRUE(fs::is_regular_file(kStage + "/usr/share/icons/hicolor/48x48/apps/" +
                                    entry.at("Icon") + ".png"));
}

// The 16 colours of the classic palette that the icon is reduced to.
const QSet<QRgb> kPalette = {qRgb(0, 0, 0),     qRgb(128, 0, 0),     qRgb(0, 128, 0),
                             qRgb(128, 128, 0), qRgb(0, 0, 128),     qRgb(128, 0, 128),
                             qRgb(0, 128, 128), qRgb(192, 192, 192), qRgb(128, 128, 128),
                             qRgb(255, 0, 0),   qRgb(0, 255, 0),     qRgb(255, 255, 0),
                             qRgb(0, 0, 255),   qRgb(255, 0, 255),   qRgb(255, 255, 255)};
const QRgb kYellow = qRgb(255, 255, 0);
const QRgb kOlive = qRgb(128, 128, 0);
const QRgb kBlack = qRgb(0, 0, 0);

// Points of the face on its 32-unit grid, and what each must show.
struct Sample {
    const char* what;
    double x, y;
    std::optional<QRgb> colour; // none: transparent
};
const Sample kSamples[] = {
    {"the top left corner", 0, 0, std::nullopt},
    {"the bottom right corner", 31.9, 31.9, std::nullopt},
    {"the forehead", 16, 5, kYellow},
    {"the middle of the face", 16, 16, kYellow},
    {"the left eye", 11, 12, kBlack},
    {"the right eye", 21, 12, kBlack},
    {"the bottom of the smile", 16, 23.5, kBlack},
    {"the outline at the left", 1.5, 16, kOlive},
};

QString iconPath(int size) {
    return QString::fromStdString(kStage) +
           QStringLiteral("/usr/share/icons/hicolor/%1x%1/apps/velmor.png").arg(size);
}

TEST(InstallTree, PixelIconsShowTheYellowFaceInSixteenColours) {
    for (const int size : {16, 32, 48}) {
        SCOPED_TRACE("the " + std::to_string(size) + " px icon");
        QImage image;
        ASSERT_TRUE(image.load(iconPath(size), "PNG"));
        ASSERT_EQ(image.width(), size);
        ASSERT_EQ(image.height(), size);
        for (int y = 0; y < size; ++y) {
            for (int x = 0; x < size; ++x) {
                const QRgb pixel = image.pixel(x, y);
                ASSERT_TRUE(qAlpha(pixel) == 0 ||
                            (qAlpha(pixel) == 255 && kPalette.contains(pixel)))
                    << "pixel " << x << "," << y << " is #" << std::hex << pixel;
            }
        }
        const double unit = size / 32.0;
        for (const Sample& sample : kSamples) {
            const QRgb pixel = image.pixel(int(sample.x * unit), int(sample.y * unit));
            if (sample.colour)
                EXPECT_EQ(pixel, *sample.colour) << sample.what << " is #" << std::hex << pixel;
            else
                EXPECT_EQ(qAlpha(pixel), 0) << sample.what << " is not transparent";
        }
    }
}

TEST(InstallTree, ScalableIconIsOnTheSameGridInTheSameColours) {
    QFile file(QString::fromStdString(kStage) +
               QStringLiteral("/usr/share/icons/hicolor/scalable/apps/velmor.svg"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QXmlStreamReader svg(&file);
    QSet<QRgb> colours;
    int shapes = 0;
    while (!svg.atEnd()) {
        if (svg.readNext() != QXmlStreamReader::StartElement)
            continue;
        if (svg.name() == QLatin1String("svg")) {
            EXPECT_EQ(svg.attributes().value("viewBox").toString(), QStringLiteral("0 0 32 32"));
            continue;
        }
        ++shapes;
        for (const char* attribute : {"fill", "stroke"}) {
            const QString value = svg.attributes().value(attribute).toString();
            if (!value.isEmpty() && value != QLatin1String("none"))
                colours.insert(QColor(value).rgb());
        }
    }
    ASSERT_FALSE(svg.hasError()) << svg.errorString().toStdString();
    EXPECT_GT(shapes, 0);

    // Whatever the pixel icon shows, the scalable one draws, and nothing else.
    QImage image;
    ASSERT_TRUE(image.load(iconPath(48), "PNG"));
    QSet<QRgb> shown;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) != 0)
                shown.insert(image.pixel(x, y));
    EXPECT_EQ(colours, shown);
    EXPECT_EQ(colours, (QSet<QRgb>{kYellow, kOlive, kBlack}));
}

// Text that man formatted for a terminal, without its overstrikes for bold and underline.
std::string plainText(const std::string& formatted) {
    std::string text;
    for (std::size_t i = 0; i < formatted.size(); ++i) {
        if (i + 1 < formatted.size() && formatted[i + 1] == '\b')
            ++i; // the character before a backspace is struck over by the one after it
        else
            text += formatted[i];
    }
    return text;
}

TEST(InstallTree, ManualPageReadsWithoutWarnings) {
    const std::string path = kStage + "/usr/share/man/man1/velmor.1.gz";
    const RunResult page = run({"man", "--warnings", "-E", "UTF-8", "-l", path},
                               {{"MANWIDTH", "80"}, {"MAN_DISABLE_SECCOMP", "1"}});
    EXPECT_EQ(page.status, 0) << describe(page);
    EXPECT_EQ(page.err, "") << "warnings while formatting";
    const std::string text = plainText(page.out);
    for (const char* part : {"NAME", "SYNOPSIS", "DESCRIPTION", "ENVIRONMENT", "SEE ALSO",
                             "Melody Start", "ALSA", "JACK", "fluidsynth(1)"})
        EXPECT_NE(text.find(part), std::string::npos) << "the page lacks " << part;

    // The NAME line is what whatis and apropos show.
    const RunResult name = run({"lexgrog", path});
    EXPECT_EQ(name.status, 0) << describe(name);
    EXPECT_NE(name.out.find("\"velmor - "), std::string::npos) << name.out;
}

// ---------------------------------------------------------------------------------------
// The Debian package

// The package names in a relation field: "a (>= 1) | b, c" gives a, b and c.
std::set<std::string> packageNames(const std::string& field) {
    std::set<std::string> names;
    for (const std::string& relation : split(field, ','))
        for (const std::string& alternative : split(relation, '|'))
            names.insert(trimmed(alternative.substr(0, alternative.find('('))));
    return names;
}

std::map<std::string, std::string> controlFields(const std::string& deb) {
    std::map<std::string, std::string> fields;
    for (const char* name : {"Package", "Version", "Architecture", "Maintainer", "Section",
                             "Depends", "Recommends", "Description"}) {
        const RunResult field = run({"dpkg-deb", "-f", deb, name});
        EXPECT_EQ(field.status, 0) << describe(field);
        fields[name] = trimmed(field.out);
    }
    return fields;
}

TEST(Package, FieldsNameThePackageItsLibrariesAndItsSynthesizer) {
    const std::string deb = packageFile();
    ASSERT_FALSE(deb.empty());
    const auto fields = controlFields(deb);
    EXPECT_EQ(fields.at("Package"), "velmor");
    EXPECT_EQ(fields.at("Section"), "sound");
    EXPECT_FALSE(fields.at("Version").empty());
    EXPECT_FALSE(fields.at("Description").empty());
    EXPECT_NE(fields.at("Maintainer").find('@'), std::string::npos) << fields.at("Maintainer");
    const RunResult architecture = run({"dpkg", "--print-architecture"});
    EXPECT_EQ(fields.at("Architecture"), trimmed(architecture.out));

    const auto depends = packageNames(fields.at("Depends"));
    for (const char* library :
         {"libqt6widgets6", "librtmidi6", "libjack-jackd2-0", "libasound2", "libstdc++6", "libc6"})
        EXPECT_TRUE(depends.contains(library))
            << "Depends lacks " << library << ": " << fields.at("Depends");
    for (const char* sanitizer : {"libasan8", "libubsan1"})
        EXPECT_FALSE(depends.contains(sanitizer)) << "a sanitized build was packaged";

    // What the launcher runs: the synthesizer and its sounds, the listings of the ALSA
    // sequencer (aconnect) and JACK (jack_lsp), and the notification.
    for (const char* tool :
         {"fluidsynth", "fluid-soundfont-gm", "alsa-utils", "jackd2", "libnotify-bin"})
        EXPECT_TRUE(depends.contains(tool))
            << "Depends lacks " << tool << ": " << fields.at("Depends");

    const auto recommends = packageNames(fields.at("Recommends"));
    for (const char* package : {"pipewire-jack", "fonts-liberation"})
        EXPECT_TRUE(recommends.contains(package))
            << "Recommends lacks " << package << ": " << fields.at("Recommends");
}

TEST(Package, HoldsTheInstalledFilesOwnedByRoot) {
    const std::string deb = packageFile();
    ASSERT_FALSE(deb.empty());
    const RunResult contents = run({"dpkg-deb", "-c", deb});
    ASSERT_EQ(contents.status, 0) << describe(contents);
    // "-rwxr-xr-x root/root 162504 2026-12-24 04:40 ./usr/libexec/velmor/velmor"
    std::map<std::string, std::string> modes;
    for (const std::string& line : lines(contents.out)) {
        std::istringstream in(line);
        std::string mode, owner, size, date, time, path;
        in >> mode >> owner >> size >> date >> time >> path;
        EXPECT_EQ(owner, "root/root") << line;
        if (!mode.starts_with('d'))
            modes[path.starts_with("./") ? path.substr(2) : path] = mode;
    }
    std::set<std::string> files;
    for (const auto& [path, mode] : modes)
        files.insert(path);
    EXPECT_EQ(files, kInstalledFiles);
    for (const auto& [path, mode] : modes)
        EXPECT_EQ(mode, kExecutables.contains(path) ? "-rwxr-xr-x" : "-rw-r--r--") << path;
}

TEST(Package, DependenciesAreSatisfiedOnThisSystem) {
    const std::string deb = packageFile();
    ASSERT_FALSE(deb.empty());
    // A simulation: apt resolves the Depends against the system's packages and changes nothing.
    const RunResult apt = run({"apt-get", "--simulate", "--no-install-recommends", "install", deb});
    EXPECT_EQ(apt.status, 0) << describe(apt);
    const bool installs = apt.out.find("Inst velmor ") != std::string::npos;
    const bool installed =
        apt.out.find("velmor is already the newest version") != std::string::npos;
    EXPECT_TRUE(installs || installed) << describe(apt);
}

// The package installed by dpkg into a scratch root of its own, with a database of its own.
// The root holds no other package, so the Depends are forced past here; the test above
// checks them against this system.
class InstalledPackage : public ::testing::Test {
protected:
    void SetUp() override {
        deb_ = packageFile();
        ASSERT_FALSE(deb_.empty());
        const std::string admin = root_.path() + "/var/lib/dpkg";
        fs::create_directories(admin + "/updates");
        fs::create_directories(admin + "/info");
        fs::create_directories(root_.path() + "/var/log");
        std::ofstream(admin + "/status").flush();
        // The log too stays in the root: dpkg writes the system's own otherwise.
        // dpkg wants ldconfig and start-stop-daemon on the PATH: they are in /usr/sbin, which
        // an unprivileged user's PATH on Debian does not hold.
        const char* path = std::getenv("PATH");
        const RunResult install =
            run({"dpkg", "--root=" + root_.path(), "--log=" + root_.path() + "/var/log/dpkg.log",
                 "--force-not-root", "--force-script-chrootless", "--force-depends", "--install",
                 deb_},
                {{"PATH", std::string(path ? path : "/usr/bin:/bin") + ":/usr/sbin:/sbin"}});
        ASSERT_EQ(install.status, 0) << describe(install);
    }

    std::string binary() const { return root_.path() + "/" + kProgram; }
    std::string launcher() const { return root_.path() + "/" + kLauncher; }

    TempDir root_;
    std::string deb_;
};

TEST_F(InstalledPackage, DpkgRecordsItAndItsFiles) {
    const RunResult status = run({"dpkg", "--root=" + root_.path(), "--status", "velmor"});
    EXPECT_EQ(status.status, 0) << describe(status);
    EXPECT_NE(status.out.find("Status: install ok installed"), std::string::npos) << status.out;

    const RunResult listed = run({"dpkg", "--root=" + root_.path(), "--listfiles", "velmor"});
    EXPECT_EQ(listed.status, 0) << describe(listed);
    std::set<std::string> recorded;
    for (const std::string& line : lines(listed.out)) {
        if (line.starts_with('/') && fs::is_regular_file(root_.path() + line))
            recorded.insert(line.substr(1)); // "/usr/libexec/velmor/velmor"
    }
    EXPECT_EQ(recorded, kInstalledFiles);
    EXPECT_EQ(filesUnder(root_.path() + "/usr"), [] {
        std::set<std::string> below;
        for (const std::string& path : kInstalledFiles)
            below.insert(path.substr(std::string("usr/").size()));
        return below;
    }());
}

TEST_F(InstalledPackage, ProgramIsTheHardenedReleaseBuild) {
    const RunResult elf = run({"readelf", "--wide", "--file-header", "--program-headers",
                               "--dynamic", "--section-headers", binary()});
    ASSERT_EQ(elf.status, 0) << describe(elf);
    const std::string& text = elf.out;
    const std::pair<const char*, const char*> wanted[] = {
        {"DYN (Position-Independent Executable file)", "a position-independent executable"},
        {"GNU_RELRO", "a read-only relocation segment"},
        {"BIND_NOW", "immediate binding (full RELRO)"},
    };
    for (const auto& [mark, what] : wanted)
        EXPECT_NE(text.find(mark), std::string::npos) << "the program is not " << what;
    for (const char* unwanted : {"libasan", "libubsan", "libtsan"})
        EXPECT_EQ(text.find(unwanted), std::string::npos) << "the program links " << unwanted;
    EXPECT_EQ(text.find(".debug_info"), std::string::npos) << "the program has debug info";
    EXPECT_EQ(text.find(".symtab"), std::string::npos) << "the program is not stripped";
}

std::vector<std::string> linesWith(const std::string& text, const std::string& part) {
    std::vector<std::string> found;
    for (const std::string& line : lines(text))
        if (line.find(part) != std::string::npos)
            found.push_back(line);
    return found;
}

TEST_F(InstalledPackage, ProgramAndLauncherStartFromTheScratchRoot) {
    // The files from the root, their libraries and tools from this system. No display but the
    // offscreen one, and a JACK server name that no server has: without an ALSA sequencer
    // either, the program finds no MIDI output, beeps and waits in its warning box, which no
    // one dismisses here (with a port, it waits in its window). Either way it must still be
    // running, not have failed or crashed, when it is stopped.
    //
    // The launcher finds its program from its own place, and the program must end up in the
    // launcher's process (exec, not a child), so that a desktop's stop reaches it. The
    // synthesizer here is one that fails, so that no sound can be had whether or not this
    // machine has a sequencer: the launcher says so in one line.
    struct Case {
        const char* what;
        bool throughLauncher;
    };
    for (const Case& c : {Case{"the program alone", false}, Case{"the launcher", true}}) {
        SCOPED_TRACE(c.what);
        TempDir work;
        const std::string fake = work.path() + "/fluidsynth";
        std::ofstream(fake) << "#!/bin/sh\necho 'fluidsynth: error: no audio device' >&2\nexit 1\n";
        fs::permissions(fake, fs::perms::owner_all);
        const char* path = std::getenv("PATH");
        Process::Options options;
        options.env = {
            {"QT_QPA_PLATFORM", "offscreen"},
            {"JACK_DEFAULT_SERVER", "velmor-install-test-none-" + std::to_string(getpid())},
            {"XDG_RUNTIME_DIR", work.path()},
            {"PATH", work.path() + ":" + (path ? path : "/usr/bin:/bin")}};
        options.stdoutPath = work.path() + "/stdout";
        options.stderrPath = work.path() + "/stderr";
        Process velmor({c.throughLauncher ? launcher() : binary()}, options);
        const std::string exe = "/proc/" + std::to_string(velmor.pid()) + "/exe";
        std::error_code ec;
        EXPECT_TRUE(
            waitUntil([&] { return fs::equivalent(fs::read_symlink(exe, ec), binary(), ec); }, 20s))
            << "the process never became " << binary() << "; it is " << fs::read_symlink(exe, ec);
        const auto early = velmor.wait(2s);
        const std::string err = readFile(options.stderrPath);
        EXPECT_FALSE(early.has_value())
            << "the installed program ended with status " << early.value_or(-1) << "\nstderr:\n"
            << err;
        velmor.stop();
        const auto said = linesWith(err, "no sound");
        if (c.throughLauncher) {
            ASSERT_EQ(said.size(), 1u) << err;
            EXPECT_TRUE(said[0].starts_with("VELMOR will have no sound: ")) << said[0];
            EXPECT_EQ(err.find("no audio device"), std::string::npos)
                << "FluidSynth's messages reached the terminal:\n"
                << err;
        } else {
            EXPECT_TRUE(said.empty()) << err;
        }
    }
}

} // namespace
} // namespace velmor::test
