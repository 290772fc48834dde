// SPDX-FileCopyrightText: 2026 The VELMOR developers
// SPDX-License-Identifier: GPL-3.0-or-later
//
// The release build installed as a distribution installs it (stage.cmake: DESTDIR, prefix
// /usr) and as its Debian package: the files a desktop needs and what they hold, the
// metadata that software centres and Debian read and the changelog it follows, the
// package's fields and contents, the package installed by dpkg into a scratch root, and the
// program started from there.
#include "tests/support/NoSound.h"
#include "tests/support/Process.h"
#include "tests/support/ProgramPaths.h"
#include "tests/support/Text.h"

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

// The application's id: the names of its desktop entry and metainfo.
const std::string kAppId = "io.github.velmor.Velmor";

// Every file of the installation, below the root: the program on the PATH, its synthesizer's
// module in Debian's multiarch library directory, its desktop entry and metainfo under the
// application's id, its icons in the hicolor theme, its manual page, and the copyright and
// changelog of its package.
const std::string kProgram = "usr/bin/velmor";
const std::string kModule = "usr/lib/" VELMOR_MULTIARCH "/velmor/velmor-synth.so";
const std::string kDesktopEntry = "usr/share/applications/" + kAppId + ".desktop";
const std::string kMetainfo = "usr/share/metainfo/" + kAppId + ".metainfo.xml";
const std::string kChangelog = "usr/share/doc/velmor/changelog.gz";
const std::set<std::string> kExecutables = {kProgram};
const std::set<std::string> kInstalledFiles = {
    kProgram,
    kModule,
    kDesktopEntry,
    kMetainfo,
    "usr/share/icons/hicolor/16x16/apps/velmor.png",
    "usr/share/icons/hicolor/32x32/apps/velmor.png",
    "usr/share/icons/hicolor/48x48/apps/velmor.png",
    "usr/share/icons/hicolor/scalable/apps/velmor.svg",
    "usr/share/man/man1/velmor.1.gz",
    "usr/share/doc/velmor/copyright",
    kChangelog,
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
    for (const std::string& path : kInstalledFiles) {
        struct stat st {};
        ASSERT_EQ(stat((kStage + "/" + path).c_str(), &st), 0) << path;
        // The module is loaded, never run: only the program is executable.
        EXPECT_EQ(st.st_mode & 0777, kExecutables.contains(path) ? 0755u : 0644u) << path;
    }
    // The program itself is on the PATH, not a script in front of it.
    EXPECT_EQ(readFile(kStage + "/" + kProgram).substr(0, 4), "\x7f"
                                                              "ELF");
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

// desktop-file-validate checks the entry's form (package.desktop_entry); this, what it says.
TEST(InstallTree, DesktopEntryNamesTheInstalledProgramIconAndWindow) {
    auto entry = desktopEntry(readFile(kStage + "/" + kDesktopEntry));
    // StartupWMClass: the class of the window's WM_CLASS on X11, by which a dock that has
    // started the program finds its window (tests/wayland checks the window's side).
    const std::map<std::string, std::string> expected = {
        {"Type", "Application"}, {"Name", "VELMOR"},    {"Exec", "velmor"},
        {"Icon", "velmor"},      {"Terminal", "false"}, {"StartupWMClass", "VELMOR"}};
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

    // What the entry names is what was installed: the program on the PATH of /usr/bin and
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
    for (const char* part :
         {"NAME", "SYNOPSIS", "DESCRIPTION", "SEE ALSO", "Melody Start", "ALSA", "JACK", "PipeWire",
          "--help", "--version", "--soundfont", "--list-outputs", "--output builtin"})
        EXPECT_NE(text.find(part), std::string::npos) << "the page lacks " << part;

    // The NAME line is what whatis and apropos show.
    const RunResult name = run({"lexgrog", path});
    EXPECT_EQ(name.status, 0) << describe(name);
    EXPECT_NE(name.out.find("\"velmor - "), std::string::npos) << name.out;
}

// ---------------------------------------------------------------------------------------
// What software centres and Debian read: the metainfo, the changelog, and the releases they
// share with CHANGELOG.md, the one list of releases kept by hand.

struct Release {
    std::string version;
    std::string date; // YYYY-MM-DD
    bool operator==(const Release&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Release& release) {
    return out << release.version << " (" << release.date << ")";
}

// The "## VERSION (YYYY-MM-DD)" headings of CHANGELOG.md, newest first.
std::vector<Release> changelogReleases() {
    std::vector<Release> releases;
    const fs::path changelog = fs::path(VELMOR_SOURCE_DIR) / "CHANGELOG.md";
    for (const std::string& line : lines(readFile(changelog.lexically_normal().string()))) {
        if (!line.starts_with("## "))
            continue;
        const auto open = line.find(" (");
        EXPECT_TRUE(open != std::string::npos && line.ends_with(")")) << line;
        if (open != std::string::npos && line.ends_with(")"))
            releases.push_back({line.substr(3, open - 3), line.substr(open + 2, 10)});
    }
    return releases;
}

// The metainfo's elements that the tests read: the id, the launchable, the binaries it
// provides, the releases and the screenshots' images and captions.
struct Metainfo {
    std::string id;
    std::vector<std::string> launchables;
    std::vector<std::string> binaries;
    std::vector<Release> releases;
    std::vector<std::string> images;
    std::vector<std::string> captions;
};

Metainfo readMetainfo(const std::string& path) {
    Metainfo info;
    QFile file(QString::fromStdString(path));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path;
    QXmlStreamReader xml(&file);
    std::vector<std::string> open;
    while (!xml.atEnd()) {
        const auto token = xml.readNext();
        if (token == QXmlStreamReader::EndElement) {
            open.pop_back();
            continue;
        }
        if (token != QXmlStreamReader::StartElement)
            continue;
        const std::string name = xml.name().toString().toStdString();
        const std::string parent = open.empty() ? "" : open.back();
        open.push_back(name);
        auto text = [&] {
            open.pop_back(); // readElementText consumes the end element
            return xml.readElementText(QXmlStreamReader::IncludeChildElements)
                .simplified()
                .toStdString();
        };
        if (name == "id" && parent == "component")
            info.id = text();
        else if (name == "launchable")
            info.launchables.push_back(text());
        else if (name == "binary" && parent == "provides")
            info.binaries.push_back(text());
        else if (name == "release")
            info.releases.push_back({xml.attributes().value("version").toString().toStdString(),
                                     xml.attributes().value("date").toString().toStdString()});
        else if (name == "image")
            info.images.push_back(text());
        else if (name == "caption")
            info.captions.push_back(text());
    }
    EXPECT_FALSE(xml.hasError()) << path << ": " << xml.errorString().toStdString();
    return info;
}

TEST(Metadata, MetainfoNamesTheInstalledEntryAndProgram) {
    // appstreamcli validates its form (package.appstream); this, that what it names is there.
    const Metainfo info = readMetainfo(kStage + "/" + kMetainfo);
    EXPECT_EQ(info.id, kAppId);
    EXPECT_EQ(info.launchables, std::vector<std::string>{kAppId + ".desktop"});
    EXPECT_TRUE(fs::is_regular_file(kStage + "/" + kDesktopEntry));
    EXPECT_EQ(info.binaries, std::vector<std::string>{"velmor"});
    EXPECT_TRUE(fs::is_regular_file(kStage + "/usr/bin/velmor"));
}

TEST(Metadata, ReleasesFollowTheChangelogNewestFirstAtTheProjectsVersion) {
    const auto releases = changelogReleases();
    ASSERT_FALSE(releases.empty()) << "CHANGELOG.md lists no release";
    EXPECT_EQ(releases.front().version, VELMOR_VERSION)
        << "the newest release in CHANGELOG.md is not the project's version";
    EXPECT_TRUE(
        std::is_sorted(releases.begin(), releases.end(), [](const Release& a, const Release& b) {
            return a.date > b.date; // newest first
        }));
    EXPECT_EQ(readMetainfo(kStage + "/" + kMetainfo).releases, releases);

    // The package's changelog: Debian's format, one entry per release, in the same order.
    const RunResult parsed =
        run({"sh", "-c", "zcat \"$0\" | dpkg-parsechangelog -l - --format rfc822 --all",
             kStage + "/" + kChangelog});
    ASSERT_EQ(parsed.status, 0) << describe(parsed);
    std::vector<std::string> versions;
    for (const Release& release : releases)
        versions.push_back(release.version);
    std::vector<std::string> debianVersions;
    for (const std::string& line : lines(parsed.out))
        if (line.starts_with("Version: "))
            debianVersions.push_back(line.substr(9));
    EXPECT_EQ(debianVersions, versions);
}

// The screenshot is named by its address on the project's main branch: the file at that
// path in the tree is what software centres will show.
TEST(Metadata, ScreenshotIsAPictureOfTheWindowInTheTree) {
    const Metainfo info = readMetainfo(kStage + "/" + kMetainfo);
    ASSERT_EQ(info.images.size(), 1u);
    ASSERT_EQ(info.captions.size(), 1u);
    EXPECT_FALSE(info.captions.front().empty());
    const std::string prefix = "https://raw.githubusercontent.com/velmor/velmor/main/";
    const std::string& url = info.images.front();
    ASSERT_TRUE(url.starts_with(prefix)) << url;
    const std::string path =
        (fs::path(VELMOR_SOURCE_DIR) / url.substr(prefix.size())).lexically_normal().string();
    QImage image;
    ASSERT_TRUE(image.load(QString::fromStdString(path), "PNG")) << path << " is no PNG";
    // At least the window at a scale of one (672 x 210 pixels), frame or not.
    EXPECT_GE(image.width(), 672) << path;
    EXPECT_GE(image.height(), 210) << path;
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
                             "Depends", "Recommends", "Description", "Homepage"}) {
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
    EXPECT_EQ(fields.at("Version"), VELMOR_VERSION);
    EXPECT_EQ(fields.at("Homepage"), "https://github.com/velmor/velmor");
    EXPECT_FALSE(fields.at("Description").empty());
    EXPECT_NE(fields.at("Maintainer").find('@'), std::string::npos) << fields.at("Maintainer");
    const RunResult architecture = run({"dpkg", "--print-architecture"});
    EXPECT_EQ(fields.at("Architecture"), trimmed(architecture.out));

    // The libraries of the program and of its module, as dpkg-shlibdeps finds them: the
    // module's FluidSynth and PipeWire come from it alone.
    const auto depends = packageNames(fields.at("Depends"));
    for (const char* library : {"libqt6widgets6", "librtmidi6", "libjack-jackd2-0", "libasound2",
                                "libfluidsynth3", "libpipewire-0.3-0", "libstdc++6", "libc6"})
        EXPECT_TRUE(depends.contains(library))
            << "Depends lacks " << library << ": " << fields.at("Depends");
    for (const char* sanitizer : {"libasan8", "libubsan1"})
        EXPECT_FALSE(depends.contains(sanitizer)) << "a sanitized build was packaged";

    // The General MIDI soundfont the synthesizer plays: FluidR3, or any that provides one.
    EXPECT_NE(fields.at("Depends").find("fluid-soundfont-gm | sf2-soundfont-gm"), std::string::npos)
        << fields.at("Depends");

    // The tools of the launcher that is gone are needed no more.
    const auto recommends = packageNames(fields.at("Recommends"));
    for (const char* gone :
         {"fluidsynth", "alsa-utils", "jackd2", "libnotify-bin", "pipewire-jack"}) {
        EXPECT_FALSE(depends.contains(gone)) << "Depends names " << gone;
        EXPECT_FALSE(recommends.contains(gone)) << "Recommends names " << gone;
    }
    EXPECT_EQ(recommends, std::set<std::string>{"fonts-liberation"}) << fields.at("Recommends");
}

TEST(Package, HoldsTheInstalledFilesOwnedByRoot) {
    const std::string deb = packageFile();
    ASSERT_FALSE(deb.empty());
    const RunResult contents = run({"dpkg-deb", "-c", deb});
    ASSERT_EQ(contents.status, 0) << describe(contents);
    // "-rwxr-xr-x root/root 162504 2026-12-24 04:40 ./usr/bin/velmor"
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
        const RunResult install = run(
            {"dpkg", "--root=" + root_.path(), "--log=" + root_.path() + "/var/log/dpkg.log",
             "--force-not-root", "--force-script-chrootless", "--force-depends", "--install", deb_},
            {{"PATH", std::string(path ? path : "/usr/bin:/bin") + ":/usr/sbin:/sbin"}});
        ASSERT_EQ(install.status, 0) << describe(install);
    }

    std::string binary() const { return root_.path() + "/" + kProgram; }
    std::string module() const { return root_.path() + "/" + kModule; }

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
            recorded.insert(line.substr(1)); // "/usr/bin/velmor"
    }
    EXPECT_EQ(recorded, kInstalledFiles);
    EXPECT_EQ(filesUnder(root_.path() + "/usr"), [] {
        std::set<std::string> below;
        for (const std::string& path : kInstalledFiles)
            below.insert(path.substr(std::string("usr/").size()));
        return below;
    }());
}

// The program and its module as Debian hardens them, stripped, without sanitizers.
TEST_F(InstalledPackage, ProgramAndModuleAreTheHardenedReleaseBuild) {
    struct Case {
        std::string path;
        const char* type;
    };
    for (const Case& c : {Case{binary(), "DYN (Position-Independent Executable file)"},
                          Case{module(), "DYN (Shared object file)"}}) {
        SCOPED_TRACE(c.path);
        const RunResult elf = run({"readelf", "--wide", "--file-header", "--program-headers",
                                   "--dynamic", "--section-headers", c.path});
        ASSERT_EQ(elf.status, 0) << describe(elf);
        const std::string& text = elf.out;
        const std::pair<const char*, const char*> wanted[] = {
            {c.type, c.type},
            {"GNU_RELRO", "a read-only relocation segment"},
            {"BIND_NOW", "immediate binding (full RELRO)"},
        };
        for (const auto& [mark, what] : wanted)
            EXPECT_NE(text.find(mark), std::string::npos) << "the file is not " << what;
        for (const char* unwanted : {"libasan", "libubsan", "libtsan", "RUNPATH", "RPATH"})
            EXPECT_EQ(text.find(unwanted), std::string::npos) << "the file has " << unwanted;
        EXPECT_EQ(text.find(".debug_info"), std::string::npos) << "the file has debug info";
        EXPECT_EQ(text.find(".symtab"), std::string::npos) << "the file is not stripped";
    }
    // The module's entry point survives the strip: the program finds it by name.
    const RunResult symbols = run({"readelf", "--wide", "--dyn-syms", module()});
    EXPECT_NE(symbols.out.find(" velmor_synth_module"), std::string::npos) << symbols.out;
}

// The installed command answers in a terminal without a display, as the built one does.
TEST_F(InstalledPackage, TheCommandAnswersItsCommandLine) {
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* out; // how stdout begins
        const char* err; // how stderr begins
    };
    const Case cases[] = {
        {{"--version"}, 0, "VELMOR ", ""},
        {{"--help"},
         0,
         "Usage: velmor [--soundfont FILE] [--output NAME] [--split NOTE] [--sync-start]\n"
         "              [--no-midi-in] [--takes DIR | --no-takes] [--list-outputs]\n",
         ""},
        {{"--output"}, 2, "", "velmor: option '--output' needs a NAME\nUsage: velmor"},
        {{"--foo"}, 2, "", "velmor: unknown option '--foo'\nUsage: velmor"},
        {{"tune.mid"}, 2, "", "velmor: unexpected argument 'tune.mid'\nUsage: velmor"},
        // The render's module found in the library directory: it reads the MIDI file.
        {{"--render", "/no/tune.mid", "/tmp/tune.wav"}, 2, "", "velmor: /no/tune.mid not found\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> argv{binary()};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const RunResult result = run(argv, {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}});
        EXPECT_EQ(result.status, c.status) << c.args.front();
        EXPECT_EQ(result.out.rfind(c.out, 0), 0u) << c.args.front() << ": " << result.out;
        EXPECT_EQ(result.err.rfind(c.err, 0), 0u) << c.args.front() << ": " << result.err;
        if (*c.err == '\0') {
            EXPECT_EQ(result.err, "") << c.args.front();
        }
    }
}

// The installed command lists its outputs and takes one by name, on a machine with nothing
// to sound on: the list is empty and one line says why, and the reasons show that the
// installed program found its module and the soundfont (neither is named missing).
TEST_F(InstalledPackage, TheCommandListsItsOutputsAndTakesOneByName) {
    NoSound none;
    ASSERT_TRUE(none.ok()) << none.failure();
    std::map<std::string, std::string> env = none.env();
    env["DISPLAY"] = "";
    env["WAYLAND_DISPLAY"] = "";
    const std::string noAudio =
        "no audio output answers (no JACK server, no PipeWire socket, and ALSA's default device "
        "does not open); start the desktop's sound server, or start a synthesizer (FluidSynth, "
        "Qsynth), then VELMOR again\n";

    const RunResult listed = run({binary(), "--list-outputs"}, env);
    EXPECT_EQ(listed.status, 0) << describe(listed);
    EXPECT_EQ(listed.out, "");
    EXPECT_EQ(listed.err, "VELMOR will have no sound: no MIDI output is listed (no ALSA "
                          "sequencer, no JACK server), and the built-in synthesizer cannot play: " +
                              noAudio);

    const RunResult builtin = run({binary(), "--list-outputs", "--output", "builtin"}, env);
    EXPECT_EQ(builtin.status, 2) << describe(builtin);
    EXPECT_EQ(builtin.err, "velmor: the built-in synthesizer cannot play: " + noAudio);

    // Started for real, on the offscreen platform: a name that finds nothing ends it before
    // the window.
    env["QT_QPA_PLATFORM"] = "offscreen";
    const RunResult unknown = run({binary(), "--output", "fluid"}, env);
    EXPECT_EQ(unknown.status, 2) << describe(unknown);
    EXPECT_EQ(unknown.out, "");
    EXPECT_EQ(unknown.err, "velmor: no output is named 'fluid'; none is listed\n");
}

TEST_F(InstalledPackage, ProgramStartsFromTheScratchRoot) {
    // The files from the root, their libraries from this system. No display but the
    // offscreen one, a JACK server name that no server has and no PipeWire socket: whatever
    // this machine lists, the program shows its window (or, with nothing to play on, its
    // warning box, which no one dismisses here), and must still be running, not have failed
    // or crashed, when it is stopped.
    TempDir work;
    const char* path = std::getenv("PATH");
    Process::Options options;
    options.env = {{"QT_QPA_PLATFORM", "offscreen"},
                   {"JACK_DEFAULT_SERVER", "velmor-install-test-none-" + std::to_string(getpid())},
                   {"XDG_RUNTIME_DIR", work.path()},
                   {"PATH", path ? path : "/usr/bin:/bin"}};
    options.stdoutPath = work.path() + "/stdout";
    options.stderrPath = work.path() + "/stderr";
    Process velmor({binary()}, options);
    const std::string exe = "/proc/" + std::to_string(velmor.pid()) + "/exe";
    std::error_code ec;
    EXPECT_TRUE(
        waitUntil([&] { return fs::equivalent(fs::read_symlink(exe, ec), binary(), ec); }, 20s))
        << "the process never became " << binary() << "; it is " << fs::read_symlink(exe, ec);
    const auto early = velmor.wait(2s);
    EXPECT_FALSE(early.has_value())
        << "the installed program ended with status " << early.value_or(-1) << "\nstderr:\n"
        << readFile(options.stderrPath);
    velmor.stop();
}

} // namespace
} // namespace velmor::test
