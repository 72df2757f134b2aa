// Walks the lent folder depth first and decides what the server gets to see. What is left out here
// has no node in RootDir, and so the write-back never touches it.
#include "Core/mfapi/Walk.h"

#include <algorithm>
#include <cstdio>
#include <set>

#include "Core/lib_VirtualStorage/Log.h"
#include "Core/mfapi/FolderImage.h"
#include "Core/mfapi/Leftovers.h"
#include "Core/mfapi/Names.h"

namespace {

constexpr uint64_t kMostFiles = 1999;
constexpr uint64_t kMostBytes = 2147483647;

struct Candidate {
    HostListing listed;
    FileInfo info;
    std::u16string volumeName;
    std::optional<ShortNameField> shortName;
};

// A folder whose items are being put into the image.
struct Level {
    size_t node = kRootNode;
    std::vector<Candidate> items;
    size_t next = 0;
};

void GiveShortNames(std::vector<Candidate>& items)
{
    ShortNames names;
    for (Candidate& item : items)
        item.shortName = names.Claim(item.volumeName);
    for (Candidate& item : items)
        if (!item.shortName)
            item.shortName = names.Claim(item.listed.DosName);
    for (Candidate& item : items)
        if (!item.shortName)
            item.shortName = names.ConvertToDOSFormat(item.volumeName);
}

class Walk {
public:
    explicit Walk(FolderImage& image) : mImage(image), mFolders(image.Root) {}

    int Run()
    {
        const auto listing = mImage.Root.List();
        if (!listing.done()) {
            std::fprintf(stderr, "cannot open directory: %s\n",
                         TextOf(mImage.RootDir[kRootNode].Name).c_str());
            return kFolderFailed;
        }
        Enter(kRootNode, mImage.Root, listing.value);

        while (!mLevels.empty() && !IsTooLarge()) {
            Level& level = mLevels.back();
            if (level.next == level.items.size())
                mLevels.pop_back();
            else if (const Candidate& item = level.items[level.next++]; item.info.Kind == HostKind::Folder)
                TakeFolder(level.node, item);
            else
                Main_TFATFileSystemImage_GetOneFile(level.node, item);
        }
        return IsTooLarge() ? kFolderTooLarge : kFolderDone;
    }

private:
    bool IsTooLarge() const
    {
        return m_totalFileNumber > kMostFiles || m_totalFileSize > kMostBytes ||
               mImage.Volume.FullFlag != Full::No;
    }

    void LeaveOut(size_t parent, const HostName& name, const char* reason) const
    {
        _DbgVMPrint(VMLOG_ERROR, "[mfapi] left out, %s: %s\n", reason,
                    HostPathOf(mImage.RootDir, parent, TextOf(name)).c_str());
    }

    // Why the volume cannot show an item, or nothing when it can.
    static const char* ObstacleTo(const Candidate& item, const HostFolder& folder)
    {
        if (item.info.Kind == HostKind::Other)
            return "neither a file nor a folder";
        if (!IsLegalLongName(item.volumeName))
            return "the volume cannot show its name";
        if (item.info.Kind == HostKind::File && !folder.OpenForReading(item.listed.Name).isOpen())
            return "it cannot be read";
        return nullptr;
    }

    // The names of the folders from the lent one to a node, and last its own.
    std::vector<HostName> WayTo(size_t node) const
    {
        std::vector<HostName> way;
        for (; node != kRootNode; node = mImage.RootDir[node].Parent)
            way.push_back(mImage.RootDir[node].Name);
        std::ranges::reverse(way);
        return way;
    }

    // What a write-back has made under a temporary name, and is writing or did not finish.
    bool IsStaged(std::vector<HostName> way, const HostName& name, const HostOutcome<FileInfo>& info) const
    {
        way.push_back(name);
        return info.done() && mStaged.contains({way, info.value.Identity});
    }

    // Chooses among the items of a folder, and makes it the one that is being walked.
    void Enter(size_t node, const HostFolder& folder, const std::vector<HostListing>& listing)
    {
        Level level{node, {}};
        std::set<HostName> foldedNames;
        const std::vector<HostName> way = WayTo(node);
        const LeftoversIn leftovers = Leftovers_In(folder, listing);
        for (const auto& [noted, identity] : leftovers.staged) {
            std::vector<HostName> whole = way;
            whole.insert(whole.end(), noted.begin(), noted.end());
            mStaged.emplace(std::move(whole), identity);
        }
        for (const HostListing& listed : listing) {
            const auto info = folder.Examine(listed.Name);
            if (WorkFile::IsOne(listed.Name, info.value) || leftovers.workFiles.contains(listed.Name) ||
                IsStaged(way, listed.Name, info))
                continue;
            Candidate item{listed, info.value, Main_VolumeNameOf(listed.Name).value_or(u""), {}};

            bool shown = false;
            if (!listed.Name.starts_with('.')) {
                const char* obstacle = info.done() ? ObstacleTo(item, folder) : "it cannot be read";
                if (!obstacle && !foldedNames.insert(Main_FoldCase(listed.Name)).second)
                    obstacle = "its name differs from another only in case";
                if (obstacle)
                    LeaveOut(node, listed.Name, obstacle);
                shown = !obstacle;
            }
            if (item.info.Kind == HostKind::File && (shown || kLeftOutFilesCount)) {
                ++m_totalFileNumber;
                m_totalFileSize += item.info.Size;
            }
            if (shown)
                level.items.push_back(std::move(item));
            if (level.items.size() > kMostItemsInFolder)
                mImage.Volume.FullFlag = Full::Directory;
            if (IsTooLarge())
                return;
        }
        GiveShortNames(level.items);
        mLevels.push_back(std::move(level));
    }

    void TakeFolder(size_t parent, const Candidate& item)
    {
        if (mLevels.size() > kDeepestFolder)
            return LeaveOut(parent, item.listed.Name, "it lies too deep");

        auto folder = mFolders.Open(mImage.RootDir, parent);
        if (folder.done())
            folder = folder.value.OpenFolder(item.listed.Name);
        const auto listing = folder.done() ? folder.value.List() : HostOutcome<std::vector<HostListing>>{};
        if (!listing.done())
            return LeaveOut(parent, item.listed.Name, "it cannot be read");
        Enter(Main_TFATFileSystemImage_GetOneFile(parent, item), folder.value, listing.value);
    }

    size_t Main_TFATFileSystemImage_GetOneFile(size_t parent, const Candidate& item)
    {
        const size_t index = mImage.RootDir.size();
        My_Dir& folder = mImage.RootDir[parent];
        My_Dir& node = mImage.RootDir.emplace_back();
        node.Name = item.listed.Name;
        node.Parent = parent;
        node.Info = item.info;
        node.Entry = Main_TFATFileSystem_DirGetFromWin32(item.info, item.volumeName, *item.shortName);
        folder.Children[Main_FoldCase(node.Name)] = index;

        if (node.Entry.isFolder())
            TFATFileSystem_DirMakeSubFrame(mImage, folder.Entry, node.Entry);
        node.EntryIndex = TFATFileSystem_DirPutEntity(mImage, folder.Entry, node.Entry);
        return index;
    }

    FolderImage& mImage;
    FolderFinder mFolders;
    std::vector<Level> mLevels;
    std::set<std::pair<std::vector<HostName>, HostIdentity>> mStaged; // By their ways from the lent folder.
    uint64_t m_totalFileNumber = 0;
    uint64_t m_totalFileSize = 0;
};

} // namespace

int TFATFileSystemImage_GetAllFiles(FolderImage& image)
{
    return Walk(image).Run();
}
