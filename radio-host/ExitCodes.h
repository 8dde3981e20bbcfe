/*
 * Numbers the outcomes of the host program for its exit code, with 0 for success.
 */
#pragma once

namespace lumentide::radiohost
{

enum RadioDecoderHostExitCode : int
{
    Success = 0,
    BadArguments = 2,
    PipeUnavailable = 3,
    MediaFoundationStartupFailed = 4,
    SourceReaderFailed = 10,
    NoPcmOutputType = 11,
    PipeWriteFailed = 12,
};

} // namespace lumentide::radiohost
