#pragma once
// ElementaryFrames: whether the bytes of an AC-3, E-AC-3 or ADTS (AAC) file are frames of that
// stream, read as the demuxer's parser reads them: each frame begins with its sync word and a
// header that parses, and says its own length, so the next one begins exactly where it ends. A
// file of such a lecture may begin inside a frame the file before it began (a segmenter may cut
// at any byte), so its first frame begins within the largest frame's length of its start, and
// its last may run past its end. An error body (a page, JSON, text: no such bytes at all) or
// noise holds no such run of frames, however the library's parser would cut packets of it.
//
// Every position of the bytes is visited at most once, whatever they hold. Pure functions of
// their arguments: any thread.

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

class ElementaryFrames {
 public:
  // Whether the demuxer `format` ("ac3", "eac3", "aac") reads a stream of such frames.
  static bool isFramed(const std::string& format);
  // The most bytes a frame of a `format` stream holds: the reach within which a file's first
  // frame begins; 0 for a format not framed.
  static std::size_t mostFrameBytes(const std::string& format);

  struct Run {
    // A frame begins within the largest frame's length of the start, and the frames from it
    // follow each other to the end of the bytes (the last may be cut there, its header too).
    bool holds = false;
    // Where the run's first frame begins, and where its last whole frame ends (`first` when
    // none is whole within the bytes).
    std::size_t first = 0;
    std::size_t wholeEnd = 0;
    // How many of its whole frames end at or before the `boundary` asked about.
    std::size_t wholeBefore = 0;
  };
  // The run of frames of a `format` stream in `bytes`; none holds for a format not framed.
  // `boundary` parts the bytes of two files (the end of one file read before another).
  static Run runOf(const std::string& format, std::string_view bytes, std::size_t boundary = 0);

 private:
  enum class Kind { None, Ac3, Adts };
  static Kind kindOf(const std::string& format);
  // The most bytes a frame of `kind` holds.
  static std::size_t mostFrameBytes(Kind kind);
  // The bytes a header of `kind` needs to be parsed.
  static std::size_t headerBytes(Kind kind);
  // The length of the frame whose header `bytes` begin with (at least `headerBytes`); 0 when
  // they begin no frame.
  static std::size_t frameLength(Kind kind, std::string_view bytes);
  // Whether `bytes`, fewer than a header, can begin one: the sync word as far as they go.
  static bool beginsSync(Kind kind, std::string_view bytes);
};

}  // namespace platform
