// What Windows asks of the paths of image files, and Wine does not.
#include "tests/Dravena/Storage/LentImage.h"
#include "tests/support/Windows/Imports.h"

#include <mutex>

namespace {

using testing::Contains;

// While one lives, the paths by which the library opens files are noted.
class OpenedPaths {
public:
    OpenedPaths()
    {
        const std::wstring library = L"Dravena" + std::to_wstring(sizeof(void*) * 8) + L".dll";
        mSlot = ImportSlotOf(GetModuleHandleW(library.c_str()), "CreateFileW");
        if (!mSlot)
            throw std::runtime_error("the library opens no file by a wide path");
        gReal = ReplaceImport(*mSlot, &Open);
    }
    OpenedPaths(const OpenedPaths&) = delete;
    ~OpenedPaths() { ReplaceImport(*mSlot, gReal); }

    std::vector<std::wstring> paths() const
    {
        const std::lock_guard lock(gMutex);
        return gPaths;
    }

private:
    static HANDLE WINAPI Open(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                              DWORD disposition, DWORD flags, HANDLE model)
    {
        {
            const std::lock_guard lock(gMutex);
            gPaths.emplace_back(path);
        }
        return gReal(path, access, share, security, disposition, flags, model);
    }

    static inline std::mutex gMutex; // Guards gPaths.
    static inline std::vector<std::wstring> gPaths;
    static inline decltype(&CreateFileW) gReal = nullptr;
    ULONG_PTR* mSlot = nullptr;
};

using WindowsImage = LentImage;

// Without it, Windows opens no path of 260 characters or more unless long paths are enabled for the machine.
TEST_F(WindowsImage, IsOpenedThroughTheLongFormOfItsPath)
{
    const Bytes image = RandomBytes(4 * 512, 1);
    const std::filesystem::path path = Image("disk.img", image);
    const OpenedPaths opened;
    host.Mount(0, kReadOnlyImage, path);

    const std::wstring full = std::filesystem::absolute(path).make_preferred().wstring();
    EXPECT_THAT(opened.paths(), Contains(LR"(\\?\)" + full));
    EXPECT_EQ(bmc.Read(0, 3, 1).data, Slice(image, 3 * 512, 512));
}

} // namespace
