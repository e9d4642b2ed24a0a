/*
 * Turns host file names into the space-padded 8.3 names of a disk directory, and passes each
 * change of a disk to one of two writers. The strict and the lenient way to a name share one path:
 * the lenient one filters the text and then hands it to the strict one, and both take the DOS's
 * character test as a function pointer. Changes to an existing disk choose their writer by opening
 * the image bytes anew, since no state is kept between calls. A new disk has no bytes to look at
 * yet, so there the request itself chooses.
 */
#include "disk_changes.hpp"

#include "dos2_writer.hpp"
#include "spartados.hpp"
#include "spartados_writer.hpp"

#include <algorithm>
#include <string_view>

namespace m65::disk {

namespace {

bool isAlphanumeric(char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
bool isSpartaCharacter(char c) { return isAlphanumeric(c) || c == '_'; }

// Strips spaces from the end only, so a space inside a name stays; a field of nothing but spaces
// comes out empty.
std::string trimmed(const std::uint8_t* bytes, std::size_t size) {
    std::string text(bytes, bytes + size);
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    return text;
}

// A name of `base` and `ext` whose characters `allowed` takes, the first
// a letter where `letterFirst`; upper-cased, nothing where it is none.
std::optional<DosName> nameOf(const std::string& hostName, bool (*allowed)(char), bool letterFirst) {
    std::string upper = hostName;
    // Capitals come before the character tests, which take no small letters. Only a to z are
    // changed: any other byte stays as it is and fails the test below.
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    // The last dot divides the name. "A.B.C" gives the base "A.B", which is then refused because
    // neither character test takes a dot; "DEMO." has an empty extension and gives the same name
    // as "DEMO".
    const std::size_t dot = upper.rfind('.');
    const std::string base = dot == std::string::npos ? upper : upper.substr(0, dot);
    const std::string ext = dot == std::string::npos ? "" : upper.substr(dot + 1);
    // Too long a part is refused here, not cut. The test for an empty base must stay ahead of the
    // look at its first character.
    if (base.empty() || base.size() > 8 || ext.size() > 3 || (letterFirst && !(base[0] >= 'A' && base[0] <= 'Z')))
        return std::nullopt;
    if (!std::all_of(base.begin(), base.end(), allowed) || !std::all_of(ext.begin(), ext.end(), allowed))
        return std::nullopt;
    // A new DosName holds zeros, so both fields are filled with spaces first: text() strips only
    // spaces, and names are compared byte for byte with their padding.
    DosName name;
    name.name.fill(' ');
    name.extension.fill(' ');
    for (std::size_t i = 0; i < base.size() && i < name.name.size(); ++i)
        name.name[i] = static_cast<std::uint8_t>(base[i]);
    for (std::size_t i = 0; i < ext.size() && i < name.extension.size(); ++i)
        name.extension[i] = static_cast<std::uint8_t>(ext[i]);
    return name;
}

// A name made of any host name: what `allowed` does not take left out, and
// where `letterFirst` the characters before the first letter.
std::optional<DosName> nameMadeOf(const std::string& hostName, bool (*allowed)(char), bool letterFirst) {
    const std::size_t dot = hostName.rfind('.');
    // The limit counts the characters kept, so those left out use up no room. With `letterFirst`,
    // "2nd-version1.text" loses the 2 and the hyphen and becomes "NDVERSIO.TEX".
    const auto kept = [allowed](std::string_view part, std::size_t most, bool first) {
        std::string out;
        for (char c : part) {
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
            if (!allowed(c)) continue;
            if (first && out.empty() && !(c >= 'A' && c <= 'Z')) continue;
            if (out.size() < most) out += c;
        }
        return out;
    };
    const std::string_view all = hostName;
    const std::string base = kept(dot == std::string::npos ? all : all.substr(0, dot), 8, letterFirst);
    const std::string ext = dot == std::string::npos ? "" : kept(all.substr(dot + 1), 3, false);
    // An extension never stands in for a missing base: ".bas" gives nothing.
    if (base.empty()) return std::nullopt;
    // Dots within the base were filtered out, so the one added here is the only one that nameOf
    // finds to split at.
    return nameOf(ext.empty() ? base : base + "." + ext, allowed, letterFirst);
}

} // namespace

std::string DosName::text() const {
    const std::string base = trimmed(name.data(), name.size()), ext = trimmed(extension.data(), extension.size());
    // Without an extension there is no dot either: "DEMO", not "DEMO.".
    return ext.empty() ? base : base + "." + ext;
}

std::optional<DosName> dosNameOf(const std::string& hostName) { return nameOf(hostName, isAlphanumeric, true); }
std::optional<DosName> dosNameMadeOf(const std::string& hostName) { return nameMadeOf(hostName, isAlphanumeric, true); }
std::optional<DosName> spartaNameOf(const std::string& hostName) { return nameOf(hostName, isSpartaCharacter, false); }
std::optional<DosName> spartaNameMadeOf(const std::string& hostName) {
    return nameMadeOf(hostName, isSpartaCharacter, false);
}

std::variant<DiskImage, std::string> imageToWrite(const Bytes& imageFile) {
    auto image = openDiskImage(imageFile, imageFile.size());
    if (auto* error = std::get_if<ImageError>(&image)) return error->message;
    const DiskImage& opened = std::get<DiskImage>(image);
    if (opened.format() == ImageFormat::Dcm)
        return std::string("a DCM archive: m65 writes only ATR and XFD images and gzip files; extract the image first");
    // An ATX image's sectors are read from its own records, not from where
    // an ATR image holds them: written as such, they would land elsewhere.
    if (opened.format() == ImageFormat::Atx)
        return std::string("an ATX image: m65 writes only ATR and XFD images and gzip files");
    // Moves the image out of the variant that `opened` refers into, so this has to come after the
    // last use of `opened`.
    return std::get<DiskImage>(std::move(image));
}

bool isSpartaDosImage(const Bytes& imageFile) {
    auto image = openDiskImage(imageFile, imageFile.size());
    const auto* opened = std::get_if<DiskImage>(&image);
    // An image that does not open counts as not SpartaDOS, so the functions below pass it to the
    // DOS 2 family's writer.
    return opened != nullptr && isSpartaDos(*opened);
}

std::variant<Bytes, std::string> newImage(const NewDisk& disk) {
    return disk.spartados ? sparta::newImage(disk) : dos2family::newImage(disk);
}

DiskChange putFiles(const Bytes& imageFile, const std::vector<NewFile>& files, bool replace) {
    return isSpartaDosImage(imageFile) ? sparta::putFiles(imageFile, files, replace)
                                       : dos2family::putFiles(imageFile, files, replace);
}

DiskChange removeFiles(const Bytes& imageFile, const std::vector<std::string>& paths, bool force) {
    return isSpartaDosImage(imageFile) ? sparta::removeFiles(imageFile, paths, force)
                                       : dos2family::removeFiles(imageFile, paths, force);
}

DiskChange renameFile(const Bytes& imageFile, const std::string& path, const std::string& name) {
    return isSpartaDosImage(imageFile) ? sparta::renameFile(imageFile, path, name)
                                       : dos2family::renameFile(imageFile, path, name);
}

DiskChange lockFiles(const Bytes& imageFile, const std::vector<std::string>& paths, bool lock) {
    return isSpartaDosImage(imageFile) ? sparta::lockFiles(imageFile, paths, lock)
                                       : dos2family::lockFiles(imageFile, paths, lock);
}

DiskChange makeFolder(const Bytes& imageFile, const std::string& path, const Stamp& stamp) {
    // The stamp goes to the SpartaDOS writer alone; the other one is not given it.
    return isSpartaDosImage(imageFile) ? sparta::makeFolder(imageFile, path, stamp)
                                       : dos2family::makeFolder(imageFile, path);
}

DiskChange removeFolder(const Bytes& imageFile, const std::string& path) {
    return isSpartaDosImage(imageFile) ? sparta::removeFolder(imageFile, path)
                                       : dos2family::removeFolder(imageFile, path);
}

} // namespace m65::disk
