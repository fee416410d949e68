/*
 * Adds a tunnel's routes and rules over rtnetlink and keeps the messages that remove them,
 * together with the socket. undo() sends those messages in stored order. It runs on a new apply,
 * on move assignment and on destruction.
 */
#include "tun/TunPolicyRouting.h"

#include <set>

TunPolicyRouting& TunPolicyRouting::operator=(TunPolicyRouting&& other) noexcept {
  if (this != &other) {
    undo();
    socket_ = std::move(other.socket_);
    undoSteps_ = std::move(other.undoSteps_);
    // A moved-from std::optional stays engaged. Resetting it stops the other object from undoing
    // again when it is destroyed.
    other.socket_.reset();
  }
  return *this;
}

Status TunPolicyRouting::apply(RtnetlinkSocket socket, const std::vector<TunNetwork>& included,
                               const std::vector<TunNetwork>& excluded, int ifindex, const std::string& ifname) {
  // Whatever an earlier apply added is removed before the socket is replaced.
  undo();
  RtnetlinkSocket& link = socket_.emplace(std::move(socket));
  uint32_t table = tunRouteTable(ifindex);
  std::set<int> families;
  for (const TunNetwork& route : included) {
    auto add = buildRoute(RouteChange::add, RouteKind::throughLink, route, ifindex, table);
    if (auto status = link.request(std::move(add), "add route " + describePrefix(route) + " to " + ifname); !status) {
      return status;
    }
    // These routes get no undo step. The families recorded here decide which excluded routes and
    // rules follow.
    families.insert(route.family());
  }
  // Excluded routes matter only where an included route of their family
  // sends traffic into the tunnel's table.
  for (const TunNetwork& route : excluded) {
    if (!families.contains(route.family())) continue;
    auto add = buildRoute(RouteChange::add, RouteKind::skipTable, route, ifindex, table);
    if (auto status = link.request(std::move(add), "add excluded route " + describePrefix(route)); !status) {
      return status;
    }
    undoSteps_.push_back(buildRoute(RouteChange::remove, RouteKind::skipTable, route, ifindex, table));
  }
  for (int family : families) {
    if (auto status = link.request(buildRule(RouteChange::add, family, table, kTunRulePriority),
                                   "add rule for table " + std::to_string(table));
        !status) {
      return status;
    }
    // Rules go first when undoing, so no lookup reaches a half-emptied table.
    undoSteps_.insert(undoSteps_.begin(), buildRule(RouteChange::remove, family, table, kTunRulePriority));
  }
  // With nothing to remove later (for example, no included routes), the socket is closed now.
  // After a failure it stays, with the steps recorded so far.
  if (undoSteps_.empty()) socket_.reset();
  return Ok{};
}

void TunPolicyRouting::undo() {
  if (!socket_) return;
  for (NetlinkMessage& step : undoSteps_) {
    // Best effort: an entry that someone else removed is already gone.
    [[maybe_unused]] Status removed = socket_->request(std::move(step), "undo");
  }
  undoSteps_.clear();
  socket_.reset();
}
