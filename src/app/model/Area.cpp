/*
 * Turns the course server's region answer into Area nodes, and checks a decoded region array
 * before it is used. `jsonToObject` reads the top level and, for each non-leaf, one level of
 * children, building each node through the shared `nodeFromJson`. `isWhole` uses an explicit stack
 * to walk every non-leaf's children at any depth. It fails on the first entry whose code is not an
 * IntegerId or whose name is blank.
 */
#include "model/Area.h"

#include <vector>

#include "model/IntegerId.h"
#include "platform/foundation/Json.h"

using platform::Json;

Area::Area(model::Text name, model::Text code, model::Text parent, model::Number loginType,
           model::Text description)
    : _name(std::move(name)),
      _code(std::move(code)),
      _parent(std::move(parent)),
      _loginType(loginType),
      _description(std::move(description)) {}

namespace {

// The five keys every region object carries, at either level.
std::shared_ptr<Area> nodeFromJson(const nlohmann::json& entry) {
  auto area = std::make_shared<Area>();
  area->setName(Json::stringValue(entry, "areaName"));
  area->setCode(Json::stringValue(entry, "areaCode"));
  area->setIsLeaf(Json::boolValue(entry, "isLeaf").value_or(false));
  area->setLoginType(Json::intValue(entry, "loginType"));
  area->setDescription(Json::stringValue(entry, "description"));
  return area;
}

// A text with something besides blanks in it.
bool isFilled(const model::Text& text) {
  // A null text, or one holding only blanks such as " \t", is not filled.
  return text && text->find_first_not_of(" \t\r\n\f\v") != std::string::npos;
}

}  // namespace

bool Area::isWhole(const nlohmann::json& areas) {
  if (!areas.is_array()) return false;
  // Walked with a list of its own, not the call stack: the nesting comes from outside.
  std::vector<const nlohmann::json*> pending{&areas};
  while (!pending.empty()) {
    const nlohmann::json* list = pending.back();
    pending.pop_back();
    for (const auto& entry : *list) {
      if (!entry.is_object() || !IntegerId::member(entry, "areaCode") ||
          !isFilled(Json::stringValue(entry, "areaName")))
        return false;
      // A leaf's "children" are skipped, since they are never read. A missing "isLeaf" counts as
      // not a leaf, so that node's children are checked.
      if (Json::boolValue(entry, "isLeaf").value_or(false)) continue;
      if (const nlohmann::json* children = Json::arrayValue(entry, "children"))
        pending.push_back(children);
    }
  }
  return true;
}

model::List<Area> Area::jsonToObject(std::string_view answerText) {
  model::List<Area> result;
  auto answer = Json::parse(answerText);
  if (!answer) return result;
  const nlohmann::json* areas = Json::arrayValue(*answer, "areas");
  if (!areas) return result;
  for (const auto& entry : *areas) {
    auto area = nodeFromJson(entry);
    // Only top-level non-leaves get a child list. Children come from nodeFromJson alone, so any
    // grandchildren are not read.
    if (!area->isLeaf()) {
      model::List<Area> children;
      if (const nlohmann::json* list = Json::arrayValue(entry, "children")) {
        for (const auto& child : *list) children.push_back(nodeFromJson(child));
      }
      area->setChildArray(std::move(children));
    }
    result.push_back(std::move(area));
  }
  return result;
}
