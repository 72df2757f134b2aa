// The table of file sources on Linux, where an image's name is judged by its last letter.
#include "Core/Storage/Tables.h"

#include "Core/Storage/FolderRow.h"
#include "Core/Storage/ImageRows.h"
#include "Core/Storage/IsoImage.h"
#include "Core/lib_VirtualStorage/Mount.h"
#include "Core/lib_VirtualStorage/Upload.h"

#include <cstdio>

namespace {

// An empty name gets through, to fail when it is opened.
int CheckLastLetter(int dev, std::string_view letters, MsgID refusal)
{
    const std::string_view name = StoredFileName(dev);
    return name.empty() || letters.find(name.back()) != letters.npos ? 1 : FileStorDevRefuse(dev, refusal);
}

int Linux_FileStorDevCheckISOFileName(int dev)
{
    return CheckLastLetter(dev, "Oo", MSGID_NOT_ISO_NAME);
}

int Linux_FileStorDevCheckIMAFileName(int dev)
{
    return CheckLastLetter(dev, "AaGg", MSGID_NOT_IMA_NAME);
}

void Linux_FileStorDevCloseMountFolder(int dev)
{
    std::puts("Linux_FileStorDevCloseMountFolder - 1");
    std::fflush(stdout);
    FileStorDevCloseMountFolder(dev);
}

// The opens and the store differ between the platforms only in what a HostChar is.
constexpr auto Linux_StoreFileInfo = FileStorDevStoreFileInfo;
constexpr auto Linux_FileStorDevOpenISO = FileStorDevOpenISO;
constexpr auto Linux_FileStorDevOpenRoIMG = FileStorDevOpenRoIMG;
constexpr auto Linux_FileStorDevOpenRwIMG = FileStorDevOpenRwIMG;
constexpr auto Linux_FileStorDevOpenIMA = FileStorDevOpenIMA;
constexpr auto Linux_FileStorDevCMDExecuteMountIMGImage = FileStorDevCMDExecuteMountIMGImage;
constexpr auto Linux_FileStorDevOpenMountFolder = FileStorDevOpenMountFolder;
constexpr auto Linux_FileStorDevCheckMountFolderAttribute = FileStorDevCheckMountFolderAttribute;
constexpr auto Linux_FileStorDevCMDExecuteMountFolder = FileStorDevCMDExecuteMountFolder;

// CMDExecute, Open, Close, MtMethod, UnMtMethod, CheckFileAttribute, StoreFileInfo.
constexpr FileStorDevRelativeFP Linux_FileStorDevRelativeFP_Default[kFileStorRows] = {
    // ISO image
    {FileStorDevCMDExecuteISO_FixInquiry, Linux_FileStorDevOpenISO, FileStorDevCloseFile, MtMethod_Media,
     UnMtMethod_Media, Linux_FileStorDevCheckISOFileName, Linux_StoreFileInfo},
    // IMA/IMG image, read-only
    {Linux_FileStorDevCMDExecuteMountIMGImage, Linux_FileStorDevOpenRoIMG, FileStorDevCloseFile,
     MtMethod_Media, UnMtMethod_Media, Linux_FileStorDevCheckIMAFileName, Linux_StoreFileInfo},
    // IMA/IMG image, read-write
    {Linux_FileStorDevCMDExecuteMountIMGImage, Linux_FileStorDevOpenRwIMG, FileStorDevCloseFile,
     MtMethod_Media, UnMtMethod_Media, Linux_FileStorDevCheckIMAFileName, Linux_StoreFileInfo},
    // Upload IMA
    {nullptr, Linux_FileStorDevOpenIMA, FileStorDevCloseFile, MtMethod_UploadIMA, UnMtMethod_UploadIMA,
     Linux_FileStorDevCheckIMAFileName, Linux_StoreFileInfo},
    // Web ISO
    {nullptr, nullptr, nullptr, MtMethod_WebISO, UnMtMethod_WebISO, nullptr, nullptr},
    // Folder
    {Linux_FileStorDevCMDExecuteMountFolder, Linux_FileStorDevOpenMountFolder,
     Linux_FileStorDevCloseMountFolder, MtMethod_Media, UnMtMethod_Media,
     Linux_FileStorDevCheckMountFolderAttribute, Linux_StoreFileInfo},
};

} // namespace

void VMCFGTable_InitSources()
{
    st_VMMainInfo.p_FileStorDevFP = Linux_FileStorDevRelativeFP_Default;
    st_VMMainInfo.p_PhyStorDevFP = PhyStorTables();
}
