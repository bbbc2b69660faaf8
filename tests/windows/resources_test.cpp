// Reads corvanta.exe's resources back the way Windows does (version API, resource look-ups on the
// file loaded as data) and its PE header, and checks them against what the program must carry.
#include <windows.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/win_handle.hpp"
#include "test_support.hpp"

namespace {

namespace win = corvanta::platform::win;

// The built corvanta.exe that every test here inspects.
std::filesystem::path program() { return corvanta::testing::helper_program("corvanta"); }

// The executable mapped as a resource file: nothing of it runs.
class ResourceFile {
public:
    // These flags map the file only for resource access, so none of its code runs. A failed load
    // leaves module_ empty, which loaded() reports.
    explicit ResourceFile(const std::filesystem::path& path)
        : module_(::LoadLibraryExW(path.c_str(), nullptr,
                                   LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE)) {}

    bool loaded() const { return static_cast<bool>(module_); }
    // The bytes of one resource; empty when it does not exist.
    std::string bytes(LPCWSTR type, WORD id) const {
        // FindResourceW takes the name before the type. A missing resource, a failed load or a
        // failed lock each yield an empty string.
        HRSRC found = ::FindResourceW(module_.get(), MAKEINTRESOURCEW(id), type);
        if (!found) return {};
        HGLOBAL loaded = ::LoadResource(module_.get(), found);
        const void* data = loaded ? ::LockResource(loaded) : nullptr;
        if (!data) return {};
        // Resource data has no terminator, so SizeofResource supplies the length.
        return std::string(static_cast<const char*>(data), ::SizeofResource(module_.get(), found));
    }
    // Collects the integer ids of every resource of `type`, skipping string-named ones. The
    // vector's address travels through the LONG_PTR parameter, and returning TRUE keeps the
    // enumeration going.
    std::vector<WORD> ids(LPCWSTR type) const {
        std::vector<WORD> found;
        ::EnumResourceNamesW(
            module_.get(), type,
            [](HMODULE, LPCWSTR, LPWSTR name, LONG_PTR out) -> BOOL {
                if (IS_INTRESOURCE(name))
                    reinterpret_cast<std::vector<WORD>*>(out)->push_back(static_cast<WORD>(reinterpret_cast<ULONG_PTR>(name)));
                return TRUE;
            },
            reinterpret_cast<LONG_PTR>(&found));
        return found;
    }

private:
    win::Module module_;
};

// Reads a T at `offset` with memcpy, so alignment does not matter. An offset running past the end
// yields a zero-initialised T, so truncated data fails the checks instead of reading out of
// bounds.
template <class T>
T read_at(const std::string& bytes, std::size_t offset) {
    T value{};
    if (offset + sizeof(T) <= bytes.size()) std::memcpy(&value, bytes.data() + offset, sizeof(T));
    return value;
}

TEST(ExecutableResources, VersionInformation) {
    const std::wstring path = program().wstring();
    DWORD ignored = 0;
    // A size of zero means the file has no version resource.
    const DWORD size = ::GetFileVersionInfoSizeW(path.c_str(), &ignored);
    ASSERT_GT(size, 0u) << "no version information in " << program();
    std::vector<unsigned char> info(size);
    ASSERT_TRUE(::GetFileVersionInfoW(path.c_str(), 0, size, info.data()));

    void* fixed_data = nullptr;
    UINT fixed_size = 0;
    // The root query "\\" returns the VS_FIXEDFILEINFO block.
    ASSERT_TRUE(::VerQueryValueW(info.data(), L"\\", &fixed_data, &fixed_size));
    const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(fixed_data);
    EXPECT_EQ(fixed->dwFileVersionMS, 0x00010000u);  // 1.0
    EXPECT_EQ(fixed->dwFileVersionLS, 0x00000000u);  // .0.0
    EXPECT_EQ(fixed->dwProductVersionMS, 0x00010000u);
    EXPECT_EQ(fixed->dwProductVersionLS, 0x00000000u);

    const struct {
        const wchar_t* key;
        const char* value;
    } strings[] = {
        {L"CompanyName", "corvanta"},  {L"FileDescription", "Corvanta"}, {L"ProductName", "Corvanta"},
        {L"FileVersion", "1.0.0"},     {L"ProductVersion", "1.0.0"},
    };
    for (const auto& [key, expected] : strings) {
        // The string table for US English (0409) in the UTF-16 code page 1200 (04b0).
        const std::wstring query = std::wstring(L"\\StringFileInfo\\040904b0\\") + key;
        void* text = nullptr;
        UINT length = 0;
        ASSERT_TRUE(::VerQueryValueW(info.data(), query.c_str(), &text, &length)) << win::to_utf8(key);
        EXPECT_EQ(win::to_utf8(static_cast<const wchar_t*>(text)), expected) << win::to_utf8(key);
    }
}

TEST(ExecutableResources, IconGroupHoldsSixSizesAt32BitsPerPixel) {
    ResourceFile exe(program());
    ASSERT_TRUE(exe.loaded()) << program();
    const std::string group = exe.bytes(RT_GROUP_ICON, 32512);
    // The 6-byte header is reserved, type and count; a type of 1 means an icon group.
    ASSERT_GE(group.size(), 6u) << "no icon group 32512";
    ASSERT_EQ(read_at<WORD>(group, 2), 1) << "not an icon group";
    const WORD count = read_at<WORD>(group, 4);
    // The size must equal the header plus 14 bytes per entry, for example 6 + 14 × 6 = 90 for six
    // sizes.
    ASSERT_EQ(group.size(), 6u + 14u * count);

    // GRPICONDIRENTRY: width, height, colours, reserved, planes, bit count, size, icon id (14 bytes);
    // a width of 0 means 256.
    std::multiset<int> sizes;
    for (WORD i = 0; i < count; ++i) {
        const std::size_t entry = 6 + 14 * i;
        const int width = read_at<BYTE>(group, entry) == 0 ? 256 : read_at<BYTE>(group, entry);
        const int height = read_at<BYTE>(group, entry + 1) == 0 ? 256 : read_at<BYTE>(group, entry + 1);
        EXPECT_EQ(width, height);
        // Bit count at offset 6; the image size follows at 8 and the icon id at 12.
        EXPECT_EQ(read_at<WORD>(group, entry + 6), 32) << width << "px";
        sizes.insert(width);

        // The image itself: a PNG (RGBA, 8 bits per channel) or a 32-bit DIB.
        const std::string image = exe.bytes(RT_ICON, read_at<WORD>(group, entry + 12));
        ASSERT_EQ(image.size(), read_at<DWORD>(group, entry + 8)) << width << "px";
        if (image.starts_with("\x89PNG")) {
            // In a PNG the IHDR width sits at byte 16 in big-endian order, hence the byteswap. The
            // bit depth is at byte 24, and colour type 6 is RGBA.
            EXPECT_EQ(std::byteswap(read_at<std::uint32_t>(image, 16)), static_cast<std::uint32_t>(width));
            EXPECT_EQ(read_at<BYTE>(image, 24), 8) << width << "px PNG bit depth";
            EXPECT_EQ(read_at<BYTE>(image, 25), 6) << width << "px PNG is not RGBA";
        } else {
            // BITMAPINFOHEADER: biWidth at offset 4 and biBitCount at 14. Only the width is
            // compared.
            EXPECT_EQ(read_at<LONG>(image, 4), width);
            EXPECT_EQ(read_at<WORD>(image, 14), 32) << width << "px DIB bit count";
        }
    }
    // A multiset, so a size listed twice also fails.
    EXPECT_EQ(sizes, (std::multiset<int>{16, 24, 32, 48, 64, 256}));
}

TEST(ExecutableResources, ManifestAsksForCommonControlsSixAndNothingElse) {
    ResourceFile exe(program());
    ASSERT_TRUE(exe.loaded()) << program();
    // Exactly one manifest, with id 1.
    EXPECT_EQ(exe.ids(RT_MANIFEST), std::vector<WORD>{1});
    const std::string manifest = exe.bytes(RT_MANIFEST, 1);
    ASSERT_FALSE(manifest.empty()) << "no manifest";

    std::set<std::string> elements;
    // Only a letter directly after "<" counts as an element. Closing tags and the XML declaration
    // start with "/" or "?", so they are not collected.
    static const std::regex tag(R"(<([A-Za-z][A-Za-z0-9:]*))");
    for (auto it = std::sregex_iterator(manifest.begin(), manifest.end(), tag); it != std::sregex_iterator(); ++it)
        elements.insert((*it)[1]);
    EXPECT_EQ(elements, (std::set<std::string>{"assembly", "dependency", "dependentAssembly", "assemblyIdentity"}))
        << manifest;
    EXPECT_NE(manifest.find(R"(name="Microsoft.Windows.Common-Controls")"), std::string::npos) << manifest;
    EXPECT_NE(manifest.find(R"(version="6.0.0.0")"), std::string::npos) << manifest;
}

TEST(ExecutableResources, BuiltForTheGuiSubsystemWithAnEightMebibyteMainStack) {
    const std::string image = corvanta::testing::read_file(program());
    ASSERT_EQ(image.substr(0, 2), "MZ");
    // e_lfanew gives the offset of the NT headers. Reading them as the 64-bit layout is checked by
    // the AMD64 machine test below.
    const auto nt = static_cast<std::size_t>(read_at<LONG>(image, offsetof(IMAGE_DOS_HEADER, e_lfanew)));
    ASSERT_EQ(read_at<DWORD>(image, nt), IMAGE_NT_SIGNATURE);
    const auto header = read_at<IMAGE_NT_HEADERS64>(image, nt);
    EXPECT_EQ(header.FileHeader.Machine, IMAGE_FILE_MACHINE_AMD64);
    EXPECT_EQ(header.OptionalHeader.Subsystem, IMAGE_SUBSYSTEM_WINDOWS_GUI);
    // At least 8 MiB (8,388,608 bytes) of reserved stack for the main thread.
    EXPECT_GE(header.OptionalHeader.SizeOfStackReserve, 8u * 1024 * 1024);
}

}  // namespace
