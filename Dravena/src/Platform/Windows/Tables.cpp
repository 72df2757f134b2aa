// The table of file sources on Windows, where an image's path must hold its extension somewhere.
#include "Core/Storage/Tables.h"

#include "Core/Storage/FolderRow.h"
#include "Core/Storage/ImageRows.h"
#include "Core/Storage/IsoImage.h"
#include "Core/lib_VirtualStorage/Mount.h"
#include "Core/lib_VirtualStorage/Upload.h"

#include <algorithm>

namespace {

int CheckExtension(int dev, std::initializer_list<std::wstring_view> extensions, MsgID refusal)
{
    const std::wstring_view name = StoredFileName(dev);
    const auto isInName = [name](std::wstring_view extension) { return name.find(extension) != name.npos; };
    return std::ranges::any_of(extensions, isInName) ? 1 : FileStorDevRefuse(dev, refusal);
}

int Win32_FileStorDevCheckISOFileName(int dev)
{
    return CheckExtension(dev, {L".iso", L".ISO"}, MSGID_NOT_ISO_NAME);
}

int Win32_FileStorDevCheckIMAFileName(int dev)
{
    return CheckExtension(dev, {L".ima", L".IMA", L".IMG", L".img"}, MSGID_NOT_IMA_NAME);
}

// The opens and the store differ between the platforms only in what a HostChar is.
constexpr auto Win32_StoreFileInfo = FileStorDevStoreFileInfo;
constexpr auto Win32_FileStorDevOpenISO = FileStorDevOpenISO;
constexpr auto Win32_FileStorDevOpenRoIMG = FileStorDevOpenRoIMG;
constexpr auto Win32_FileStorDevOpenRwIMG = FileStorDevOpenRwIMG;
constexpr auto Win32_FileStorDevOpenIMA = FileStorDevOpenIMA;
constexpr auto Win32_FileStorDevOpenMountFolder = FileStorDevOpenMountFolder;

// CMDExecute, Open, Close, MtMethod, UnMtMethod, CheckFileAttribute, StoreFileInfo.
constexpr FileStorDevRelativeFP Win32_FileStorDevRelativeFP_Default[kFileStorRows] = {
    // ISO image
    {FileStorDevCMDExecuteISO_FixInquiry, Win32_FileStorDevOpenISO, FileStorDevCloseFile, MtMethod_Media,
     UnMtMethod_Media, Win32_FileStorDevCheckISOFileName, Win32_StoreFileInfo},
    // IMA/IMG image, read-only
    {FileStorDevCMDExecuteMountIMGImage, Win32_FileStorDevOpenRoIMG, FileStorDevCloseFile, MtMethod_Media,
     UnMtMethod_Media, Win32_FileStorDevCheckIMAFileName, Win32_StoreFileInfo},
    // IMA/IMG image, read-write
    {FileStorDevCMDExecuteMountIMGImage, Win32_FileStorDevOpenRwIMG, FileStorDevCloseFile, MtMethod_Media,
     UnMtMethod_Media, Win32_FileStorDevCheckIMAFileName, Win32_StoreFileInfo},
    // Upload IMA
    {nullptr, Win32_FileStorDevOpenIMA, FileStorDevCloseFile, MtMethod_UploadIMA, UnMtMethod_UploadIMA,
     Win32_FileStorDevCheckIMAFileName, Win32_StoreFileInfo},
    // Web ISO
    {nullptr, nullptr, nullptr, MtMethod_WebISO, UnMtMethod_WebISO, nullptr, nullptr},
    // Folder
    {FileStorDevCMDExecuteMountFolder, Win32_FileStorDevOpenMountFolder, FileStorDevCloseMountFolder,
     MtMethod_Media, UnMtMethod_Media, FileStorDevCheckMountFolderAttribute, Win32_StoreFileInfo},
};

} // namespace

void VMCFGTable_InitSources()
{
    st_VMMainInfo.p_FileStorDevFP = Win32_FileStorDevRelativeFP_Default;
    st_VMMainInfo.p_PhyStorDevFP = PhyStorTables();
}
