#pragma once

/** velmora-extract's exit statuses, the same in every mode; its --help and the README describe them. */
enum ExitStatus
{
    exitSuccess = 0,
    exitBadInput = 2,
    exitExtractionFailed = 3,
    exitOutputFailed = 4
};
