// What Windows asks of the paths of image files, and Wine does not.
#include "tests/Dravena/Storage/LentImage.h"
#include "tests/support/Windows/Imports.h"
#include "tests/support/Windows/OwnPipe.h"

#include <future>
#include <string_view>

namespace {

// While one lives, the library's files open as on a Windows whose long paths are not enabled: a path that is
// not in the \\?\ form is refused once its full form has MAX_PATH characters or more.
class WithoutLongPaths {
public:
    WithoutLongPaths()
    {
        const std::wstring library = L"Dravena" + std::to_wstring(sizeof(void*) * 8) + L".dll";
        mSlot = ImportSlotOf(GetModuleHandleW(library.c_str()), "CreateFileW");
        if (!mSlot)
            throw std::runtime_error("the library opens no file by a wide path");
        gReal = ReplaceImport(*mSlot, &Open);
    }
    WithoutLongPaths(const WithoutLongPaths&) = delete;
    ~WithoutLongPaths() { ReplaceImport(*mSlot, gReal); }

private:
    static bool IsTooLong(LPCWSTR path)
    {
        return !std::wstring_view(path).starts_with(LR"(\\?\)") &&
               GetFullPathNameW(path, 0, nullptr, nullptr) > MAX_PATH;
    }

    static HANDLE WINAPI Open(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                              DWORD disposition, DWORD flags, HANDLE model)
    {
        if (IsTooLong(path)) {
            SetLastError(ERROR_PATH_NOT_FOUND);
            return INVALID_HANDLE_VALUE;
        }
        return gReal(path, access, share, security, disposition, flags, model);
    }

    static inline decltype(&CreateFileW) gReal = nullptr;
    ULONG_PTR* mSlot = nullptr;
};

using WindowsImage = LentImage;

// Each image row, with the message of a failed open.
const std::pair<const char*, int> kImageRows[] = {
    {kIso, 10},
    {kReadOnlyImage, 10},
    {kWritableImage, 10},
    {kUpload, 11},
};

// A device lent as an image gives the server whatever the device gives; a pipe, what another program says.
TEST_F(WindowsImage, IsOnlyARegularFileAndNeverADeviceOrAPipe)
{
    std::filesystem::create_directory(folder / "folder.iso.img");
    OwnPipe pipe("dravena-image-", ".iso.img"); // a name that passes both name checks
    ASSERT_TRUE(pipe.made());
    std::vector<std::pair<std::string, std::filesystem::path>> kinds = {
        {"a folder", folder / "folder.iso.img"},
        {"the null device by its old name", folder / "NUL.iso.img"},
        {"the null device", R"(\\.\NUL\.iso.img)"},
    };
    for (const std::string& form : pipe.forms())
        kinds.emplace_back("the pipe as " + form, form);
    for (const auto& [kind, path] : kinds) {
        for (const auto& [entry, message] : kImageRows) {
            SCOPED_TRACE(kind + " as " + entry);
            auto plugIn = std::async(std::launch::async, [&] { host.PlugIn(0, entry, path); });
            ASSERT_EQ(plugIn.wait_for(std::chrono::seconds(10)), std::future_status::ready)
                << "the open waits";
            plugIn.get();
            EXPECT_THAT(host.AwaitMessage(0, message), testing::ElementsAre(42, 44, message));
        }
    }
    EXPECT_TRUE(pipe.untouched()) << "the pipe has been opened";

    const Bytes image = RandomBytes(4 * 512, 1);
    for (const char* entry : {kIso, kReadOnlyImage, kWritableImage}) {
        SCOPED_TRACE(entry);
        host.Mount(0, entry, Image("disk.iso.img", image));
        EXPECT_EQ(host.Unmount(0), 1);
    }
}

TEST_F(WindowsImage, OpensThoughItsPathIsTooLongForTheShortForm)
{
    const std::string deep =
        std::string(100, 'd') + '/' + std::string(100, 'e') + '/' + std::string(100, 'f');
    std::filesystem::create_directories(folder / deep);
    const Bytes image = RandomBytes(4 * 512, 1);
    const std::filesystem::path path = Image(deep + "/disk.img", image);
    ASSERT_GE(std::filesystem::absolute(path).wstring().size(), size_t{MAX_PATH});

    const WithoutLongPaths windows;
    host.Mount(0, kReadOnlyImage, path);
    EXPECT_EQ(bmc.Read(0, 3, 1).data, Slice(image, 3 * 512, 512));
    EXPECT_EQ(host.Unmount(0), 1);
}

} // namespace
