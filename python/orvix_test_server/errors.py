"""What the kit raises: one base class, and a class for each way a call can go wrong."""


class OrvixServerError(Exception):
    """Something went wrong with the program or with talking to it."""


class ServerStartError(OrvixServerError):
    """The program could not be found, exited before it was ready, or was not ready in time."""


class ServerExited(OrvixServerError):
    """The program has ended while it was still being used.

    `status` is its exit status, `stderr` what it wrote to standard error."""

    def __init__(self, message, status, stderr):
        super().__init__(message)
        self.status = status
        self.stderr = stderr


class ServerTimeout(OrvixServerError, TimeoutError):
    """No answer (or no awaited event) came in time."""


class CommandError(OrvixServerError):
    """The control channel answered a command with `error: ...`.

    `command` is the command as sent, `answer` the whole answer line."""

    def __init__(self, command, answer):
        super().__init__(f"{command!r} was refused: {answer}")
        self.command = command
        self.answer = answer
