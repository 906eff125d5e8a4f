#include "model/Course.h"

#include "model/IntegerId.h"
#include "platform/foundation/Json.h"

using platform::Json;

model::List<Course> Course::jsonToObject(const nlohmann::json* courses) {
  model::List<Course> result;
  if (!courses || !courses->is_array()) return result;
  for (const auto& entry : *courses) {
    auto course = std::make_shared<Course>();
    course->setYear(Json::intValue(entry, "year"));
    // Every class carries its course's year, whatever the class object itself says.
    model::Text yearText = Json::stringValue(entry, "year");
    model::List<ReClass> classes;
    if (const nlohmann::json* list = Json::arrayValue(entry, "reclasses")) {
      for (const auto& item : *list) classes.push_back(ReClass::jsonToObject(item, yearText));
    }
    course->setReClasses(std::move(classes));
    result.push_back(std::move(course));
  }
  return result;
}

namespace {

// A list member that may be left out or null, but is a list when it is there.
bool isListOrNothing(const nlohmann::json& owner, const char* key) {
  auto found = owner.find(key);
  return found == owner.end() || found->is_null() || found->is_array();
}

// The list `key` of `owner` is absent, null or a list of objects each carrying the id `idKey`.
bool everyEntryHasId(const nlohmann::json& owner, const char* key, const char* idKey) {
  if (!isListOrNothing(owner, key)) return false;
  const nlohmann::json* list = Json::arrayValue(owner, key);
  if (!list) return true;
  for (const auto& entry : *list) {
    if (!entry.is_object() || !IntegerId::member(entry, idKey)) return false;
  }
  return true;
}

}  // namespace

bool Course::isWhole(const nlohmann::json& courses) {
  if (!courses.is_array()) return false;
  for (const auto& course : courses) {
    if (!course.is_object() || !IntegerId::member(course, "year")) return false;
    if (!everyEntryHasId(course, "reclasses", "reclassId")) return false;
    if (const nlohmann::json* classes = Json::arrayValue(course, "reclasses")) {
      for (const auto& reclass : *classes) {
        if (!everyEntryHasId(reclass, "cws", "cwId")) return false;
      }
    }
  }
  return true;
}
