// Reads the whole volume breadth first. Every cluster may be claimed once, which bounds every walk
// and shows up each chain or directory that loops or crosses another.
#include "Core/mfapi/Survey.h"

#include <algorithm>
#include <set>

#include "Core/lib_VirtualStorage/Log.h"
#include "Core/mfapi/Names.h"
#include "Support/Text.h"

namespace {

// Empty files take no clusters, so only this keeps a volume from filling the client's memory.
constexpr size_t kMostItems = 200000;

bool KeepsItsLayout(FolderImage& image)
{
    Sector built = boot16_default;
    TFATFileSystem_MakeFAT16BR(kVolumeMegabytes, built);
    Sector now;
    if (!TFATFileSystemImage_VirtualRead(image, now, 0))
        throw ImageIoError();
    return TFATFileSystem_HasSameLayout(now, built);
}

// The entries of a sub-directory for itself and its parent, which every FAT driver writes first, the one at
// `position` of the directory's entries; so no long name stands before either. Any other entry of such a
// name is an item that some drivers show.
bool IsDotEntry(const DirMemBuf& entry, size_t position, bool inRoot)
{
    constexpr ShortNameField kItself{'.', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
    constexpr ShortNameField kParent{'.', '.', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
    constexpr std::array kDotEntries{kItself, kParent};
    return !inRoot && position < kDotEntries.size() && entry.ShortName == kDotEntries[position] &&
           entry.isFolder() && entry.LfnOrd == 0;
}

bool IsItem(const DirMemBuf& entry)
{
    return entry.LfnOrd == 0 && !entry.isFree() && (entry.Attr & ATTR_VOLUME_LABEL) == 0;
}

// Whether the file's chain differs from the run that it was built with, or any sector of it was written.
bool TFATFileSystemImage_MyCheckFileCluster(const FolderImage& image, const DirMemBuf& entry,
                                            const DirMemBuf& built)
{
    if (entry.CluCount != built.CluCount)
        return true;
    if (entry.CluCount == 0)
        return false;
    const uint32_t first = TFATFileSystem_FATMapSec(image.Volume, built.FstClus);
    const uint32_t end = first + built.CluCount * image.Volume.FATCluSec;
    return entry.FstClus != built.FstClus || !entry.CluContig ||
           TFATFileSystemImage_NextWritten(image, first, end) != end;
}

// The node of that kind and name, case aside, in a folder of RootDir.
std::optional<size_t> TFATFileSystemImage_FindDirPath(const FolderImage& image, size_t folder,
                                                      const VolumeItem& item)
{
    const auto& children = image.RootDir[folder].Children;
    const auto found = children.find(Main_FoldCase(item.Wanted));
    if (found == children.end() || image.RootDir[found->second].Entry.isFolder() != item.Entry.isFolder())
        return std::nullopt;
    return found->second;
}

class Surveyor {
public:
    explicit Surveyor(FolderImage& image) : mImage(image), mClaimed(image.Volume.clusterEnd()) {}

    Survey Run()
    {
        VolumeItem& root = mSurvey.Items.emplace_back();
        root.Name = root.Wanted = mImage.RootDir[kRootNode].Name;
        root.Entry = TFATFileSystem_DirMakeRoot(mImage.Volume);
        root.Counterpart = kRootNode;

        // With one of its writes missing, a file that the server moved may look deleted.
        if (mImage.LostSectorCount > 0)
            Fault(kRootNode, "", "some of the server's writes could not be stored");

        for (size_t index = 0; index < mSurvey.Items.size(); ++index)
            if (mSurvey.Items[index].Entry.isFolder())
                ReadLevel(index);
        for (const VolumeItem& item : Backwards(mSurvey.Items))
            mSurvey.Items[item.Parent].Changed |= item.Changed;
        return std::move(mSurvey);
    }

private:
    void Fault(size_t folder, const std::string& name, const char* what)
    {
        mSurvey.Whole = false;
        _DbgVMPrint(VMLOG_ERROR, "[mfapi] write-back failed, %s: %s\n", what,
                    WantedPathOf(mSurvey, folder, name).c_str());
    }

    void ReadLevel(size_t folder)
    {
        const size_t first = mSurvey.Items.size();
        if (const char* fault = Gather(folder)) {
            mSurvey.Items.resize(first);
            return Fault(folder, "", fault);
        }
        Match(folder, first);
    }

    // Appends the items of a directory. Says what is wrong when it cannot be read whole.
    const char* Gather(size_t folder)
    try {
        NameReader names;
        size_t count = 0, position = 0, dots = 0;
        const DirMemBuf& directory = mSurvey.Items[folder].Entry;
        const bool whole = TFATFileSystem_DirGetEntries(mImage, directory, [&](const DirMemBuf& entry) {
            // Dot entries only in an unbroken run from the first entry on.
            const bool dot = position++ == dots && IsDotEntry(entry, dots, directory.IsRoot);
            dots += dot ? 1 : 0;
            if (!IsItem(entry) || dot)
                names.Pass(entry);
            else if (++count > kMostItemsInFolder || ++mItemsMet > kMostItems)
                return false;
            else
                Take(folder, entry, names.NameOf(entry));
            return true;
        });
        return whole ? nullptr : "the directory holds too many items";
    } catch (const ImageIoError&) {
        return "the directory cannot be read";
    }

    void Take(size_t folder, DirMemBuf entry, std::u16string_view name)
    {
        // No FAT driver writes such a name, yet some show the entry, and so it may hold a file.
        if (entry.ShortName[0] == '.')
            return Fault(folder, ToUtf8(name), "its short name begins with a dot");
        const size_t depth = mSurvey.Items[folder].Depth + 1;
        const auto hostName = IsLegalLongName(name) ? Main_HostNameOf(name) : std::nullopt;
        if (!hostName)
            return Fault(folder, ToUtf8(name), "the host cannot take this name");
        if (!ClaimChain(entry))
            return Fault(folder, TextOf(*hostName), "its clusters loop, cross others or end early");
        if (entry.isFolder() && depth > kDeepestFolder)
            return Fault(folder, TextOf(*hostName), "it lies too deep");

        VolumeItem& item = mSurvey.Items.emplace_back();
        item.Wanted = *hostName;
        item.Parent = folder;
        item.Depth = depth;
        item.Entry = std::move(entry);
    }

    bool ClaimChain(DirMemBuf& entry)
    {
        const FatVolume& volume = mImage.Volume;
        for (uint32_t cluster = entry.FstClus; cluster >= kFirstCluster && cluster < volume.clusterEnd();
             cluster = TFATFileSystem_FATGetVal(volume, cluster)) {
            if (mClaimed[cluster])
                return false;
            mClaimed[cluster] = true;
        }
        const uint32_t needed = entry.isFolder() ? 1 : volume.clustersFor(entry.FileSize);
        return TFATFileSystem_DirClusterPre(volume, entry) && entry.CluCount >= needed;
    }

    // Gives the items from `first` on their counterparts, and compares them with these.
    void Match(size_t folder, size_t first)
    {
        std::set<HostName> names;
        for (size_t index = first; index < mSurvey.Items.size(); ++index)
            if (const HostName& name = mSurvey.Items[index].Wanted; !names.insert(name).second)
                Fault(folder, TextOf(name), "two items have this name");

        const auto mountTimeFolder = mSurvey.Items[folder].Counterpart;
        std::set<size_t> matched;
        for (size_t index = first; index < mSurvey.Items.size(); ++index) {
            VolumeItem& item = mSurvey.Items[index];
            const auto node = mountTimeFolder
                                  ? TFATFileSystemImage_FindDirPath(mImage, *mountTimeFolder, item)
                                  : std::nullopt;
            // A name in another case is a rename only when the old name is gone.
            const bool belongsToAnother = node && item.Wanted != mImage.RootDir[*node].Name &&
                                          names.contains(mImage.RootDir[*node].Name);
            if (node && !belongsToAnother && matched.insert(*node).second)
                item.Counterpart = node;
            const Difference difference =
                item.Counterpart
                    ? Main_TFATFileSystemImage_MyCompareFileAttrib(item, mImage.RootDir[*item.Counterpart])
                    : Difference::More;
            item.Changed = difference != Difference::None;
            if (difference == Difference::Attributes)
                item.NewAttributes = item.Entry.Attr;
        }
    }

    enum class Difference { None, Attributes, More };

    // How the server changed the item. What the client has done to it since plays no part.
    Difference Main_TFATFileSystemImage_MyCompareFileAttrib(const VolumeItem& item, const My_Dir& built) const
    {
        if (item.Wanted != built.Name)
            return Difference::More;
        if (item.Entry.isFolder())
            return Difference::None;
        DirMemBuf withOldAttributes = item.Entry;
        withOldAttributes.Attr = built.Entry.Attr;
        if (!TFATFileSystem_DirSameEntry(withOldAttributes, built.Entry) ||
            TFATFileSystemImage_MyCheckFileCluster(mImage, item.Entry, built.Entry))
            return Difference::More;
        return item.Entry.Attr == built.Entry.Attr ? Difference::None : Difference::Attributes;
    }

    FolderImage& mImage;
    Survey mSurvey;
    std::vector<bool> mClaimed;
    size_t mItemsMet = 0;
};

} // namespace

std::optional<Survey> TFATFileSystemImage_Survey(FolderImage& image)
{
    if (!KeepsItsLayout(image)) {
        _DbgVMPrint(VMLOG_ERROR,
                    "[mfapi] write-back failed, the server has partitioned or formatted the disk: %s\n",
                    TextOf(image.RootDir[kRootNode].Name).c_str());
        return std::nullopt;
    }
    TFATFileSystem_Open(image);
    return Surveyor(image).Run();
}

std::string WantedPathOf(const Survey& survey, size_t folder, const std::string& name)
{
    return HostPathOf(survey.Items, folder, name, &VolumeItem::Wanted);
}
