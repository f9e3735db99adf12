// What a process killed in the middle of moving an order, or a move whose
// original could not be deleted, can leave under Main/, put right (or shown)
// when the workstation starts.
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

/// How two files of one order's name compare: the same records (the same
/// bytes, or order databases whose records read the same, one by one, in
/// table order), different ones, or not known because one of them cannot be
/// read as an order.
enum class OrdersAlike { kSame, kDifferent, kUnknown };
OrdersAlike CompareOrders(const std::filesystem::path& a, const std::filesystem::path& b);

/// \brief At start-up: removes the temporary files a killed write or copy
/// left under Main/, and reports every order found in both folders of a move
/// in the log and in one box (through the prompt service, once the window is
/// on the screen). Two copies with the same records are one order in two
/// folders, whatever left them there; two files with different records are
/// two orders of one name, told
/// apart by their record counts and times; of a pair with a file that cannot
/// be read, nothing is said of whether they are one order. Every file is kept.
void SweepOrderFolders(TfmIndex& window);

}  // namespace drovi
