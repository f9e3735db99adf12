// What a process killed in the middle of moving an order can leave under
// Main/, put right (or shown) when the workstation starts.
#pragma once

#include <filesystem>
#include <vector>

namespace drovi {

class TfmIndex;

/// \brief An order that lies in both folders of one of the workstation's own
/// moves (已下载 to 已查重 by the check; 已下载 or 已查重 to 已报订 by the upload).
struct OrderInTwoFolders {
    std::filesystem::path From;  ///< where the move takes it from
    std::filesystem::path To;    ///< where the move puts it
};

/// \brief The orders (the .mdb files of a provider's folder) that lie under
/// the same provider and name in both folders of a move, sorted by path.
std::vector<OrderInTwoFolders> FindOrdersInTwoFolders(const std::filesystem::path& main);

/// \brief At start-up: removes the temporary files a killed write or copy
/// left under Main/, and reports every order found in both folders of a move
/// in the log and in one box (through the prompt service, once the window's
/// loop runs). Both copies are kept: which one is wanted is the user's call.
void SweepOrderFolders(TfmIndex& window);

}  // namespace drovi
