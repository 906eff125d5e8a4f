// The page renderer: one page drawn per process (see PageRenderer.h).

#include "platform/webpage/PageRenderer.h"

int main(int argc, char** argv) { return platform::PageRenderer::runProcess(argc, argv); }
