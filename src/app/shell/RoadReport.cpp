/*
 * Turns a RoadRunner into text. writeIndex writes index.html into the output folder: a page with
 * the passed count, the console summary, and one figure per recorded step with its caption,
 * failure reason and picture. summary builds the aligned console lines from the runner's counters,
 * and failure names the first failed step. Text placed in the page goes through libxml2's
 * special-character escaping first. Only the runner's records, step count and counters are read,
 * so the report reflects whatever run() has done so far.
 */
#include "shell/RoadReport.h"

#include <libxml/entities.h>
#include <libxml/xmlmemory.h>

#include <cstdio>
#include <fstream>

#include "platform/foundation/Paths.h"
#include "shell/RoadRunner.h"

namespace {

// The buffer from xmlEncodeSpecialChars belongs to the caller and is freed with xmlFree after
// copying. A failed encode yields an empty string, so that text is simply missing from the page.
std::string escaped(const std::string& text) {
  xmlChar* encoded = xmlEncodeSpecialChars(nullptr, reinterpret_cast<const xmlChar*>(text.c_str()));
  if (!encoded) return "";
  std::string out(reinterpret_cast<const char*>(encoded));
  xmlFree(encoded);
  return out;
}

std::string stepTitle(const RoadRunner::Record& record) {
  return "step " + std::to_string(record.number) + " (line " + std::to_string(record.step.line) +
         ": " + record.step.source + ")";
}

// Two spaces, then the label padded to 30 columns, then the value. snprintf cuts anything past the
// 256-byte buffer short.
std::string line(const char* label, const std::string& value) {
  char text[256];
  std::snprintf(text, sizeof text, "  %-30s %s\n", label, value.c_str());
  return text;
}

}  // namespace

bool RoadReport::writeIndex(const RoadRunner& runner, const std::string& folder,
                            std::string* error) {
  const std::string path = platform::Paths::join(folder, "index.html");
  // Truncates, so a report from an earlier run in the same folder is replaced.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) {
    if (error) *error = "cannot write " + path;
    return false;
  }
  out << "<!DOCTYPE html>\n<html lang=\"zh\">\n<head>\n<meta charset=\"utf-8\">\n"
      << "<title>chengheng: the learner's road</title>\n<style>\n"
      << "body { font-family: sans-serif; margin: 2em; }\n"
      << ".steps { display: flex; flex-wrap: wrap; gap: 1.5em; }\n"
      << "figure { margin: 0; width: 330px; }\n"
      << "figure img { width: 320px; border: 1px solid #999; }\n"
      << "figcaption { font-size: 0.9em; margin-bottom: 0.4em; }\n"
      << ".failed figcaption { color: #b00; font-weight: bold; }\n</style>\n</head>\n<body>\n"
      << "<h1>The learner's road</h1>\n<p>" << runner.passedCount() << " of " << runner.stepCount()
      << " steps passed.</p>\n"
      // The figures as the console printed them, so the page alone tells the whole run.
      << "<pre class=\"summary\">" << escaped(summary(runner, folder)) << "</pre>\n"
      << "<div class=\"steps\">\n";
  for (const auto& record : runner.records()) {
    out << "<figure" << (record.passed ? "" : " class=\"failed\"") << ">\n<figcaption>"
        << escaped(stepTitle(record));
    if (!record.passed) out << "<br>failed: " << escaped(record.failure);
    out << "</figcaption>\n";
    // A step whose picture could not be drawn still gets a captioned figure, just with no image.
    if (!record.picture.empty())
      out << "<img src=\"" << escaped(record.picture) << "\" alt=\"" << escaped(record.step.source)
          << "\">\n";
    out << "</figure>\n";
  }
  out << "</div>\n</body>\n</html>\n";
  // Closing flushes the stream, so a late write failure shows up in the state checked next.
  out.close();
  if (!out) {
    if (error) *error = "cannot write " + path;
    return false;
  }
  return true;
}

std::string RoadReport::summary(const RoadRunner& runner, const std::string& folder) {
  const RoadCounters& counters = runner.counters();
  std::string text = "The learner's road:\n";
  text += line("steps passed:",
               std::to_string(runner.passedCount()) + " of " + std::to_string(runner.stepCount()));
  text +=
      line("study time credited this run:", std::to_string(counters.studySecondsCredited()) + " s");
  text +=
      line("study time sent to the server:", std::to_string(counters.studyMinutesSent()) + " min");
  text +=
      line("study time kept on the device:", std::to_string(counters.studySecondsKept()) + " s");
  text += line("study time owed for rounding:", std::to_string(counters.studySecondsOwed()) + " s");
  text += line("lecture bytes downloaded:", std::to_string(counters.lectureBytesDownloaded()));
  text += line("media-server requests served:", std::to_string(counters.mediaRequestsServed()));
  // Points at the page writeIndex writes into the same folder.
  text += line("screens:", platform::Paths::join(folder, "index.html"));
  return text;
}

// run stops at the first failed step, so at most one record fails. The result is empty when none
// failed, including when nothing was recorded.
std::string RoadReport::failure(const RoadRunner& runner) {
  for (const auto& record : runner.records())
    if (!record.passed) return stepTitle(record) + " failed: " + record.failure;
  return "";
}
