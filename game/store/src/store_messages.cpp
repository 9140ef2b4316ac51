/*
 * Turns a step and an error number into one German line on the given stream. textOf is the single
 * table of words, each with a flag telling whether the system's reason adds anything; stepWords
 * and the Step form of say draw on it, and sayFailed gets its words through stepWords.
 */
#include "store_messages.h"

#include <cstring>

namespace {

struct StepText {
    const char* words;
    bool hasReason; // the system's reason says more
};

// The switch has no default, so a compiler that warns about unhandled enumerators can point to a
// Step added without words; the return after it covers values outside the cases.
StepText textOf(Step step)
{
    switch (step) {
    case Step::done:
        return {"", false};
    case Step::noFileName:
        return {"ist kein Dateiname", false};
    case Step::rootUnopened:
        return {"der Ordner kann nicht geoeffnet werden", true};
    case Step::unresolved:
        return {"kann nicht aufgeloest werden", true};
    case Step::foreignLink:
        return {"fuehrt ueber einen symbolischen Link, den ein anderer Benutzer angelegt hat; "
                "ihm wird nicht gefolgt",
                false};
    case Step::danglingLink:
        return {"ist ein symbolischer Link auf eine Datei, die es nicht gibt", false};
    case Step::notRegular:
        return {"ist keine gewoehnliche Datei", false};
    case Step::notWritable:
        return {"darf nicht geschrieben werden", true};
    case Step::unopened:
        return {"kann nicht geoeffnet werden", true};
    case Step::make:
        return {"neue Datei anlegen", true};
    case Step::rights:
        return {"Rechte setzen", true};
    case Step::attributes:
        return {"erweiterte Attribute uebernehmen", true};
    case Step::write:
        return {"schreiben", true};
    case Step::sync:
        return {"auf die Platte bringen", true};
    case Step::close:
        return {"schliessen", true};
    case Step::name:
        return {"benennen", true};
    case Step::rename:
        return {"umbenennen", true};
    case Step::replacedMeanwhile:
        return {"die Liste wurde waehrenddessen ohne Sperre ersetzt", true};
    case Step::folderSync:
        return {"noch nicht sicher auf der Platte", true};
    case Step::lock:
        return {"kann nicht gesperrt werden", true};
    }
    return {"", false};
}

} // namespace

const char* stepWords(Step step)
{
    return textOf(step).words;
}

void say(std::FILE* errors, const std::string& file, const char* why, int error)
{
    if (error != 0) {
        std::fprintf(errors, "%s: %s: %s\n", file.c_str(), why, std::strerror(error));
    } else {
        std::fprintf(errors, "%s: %s\n", file.c_str(), why);
    }
}

void say(std::FILE* errors, const std::string& file, Step step, int error)
{
    const StepText text = textOf(step);
    // A step without hasReason passes 0, so an unrelated errno is not printed: notRegular with
    // EACCES still gives only "file: ist keine gewoehnliche Datei".
    say(errors, file, text.words, text.hasReason ? error : 0);
}

void sayFailed(std::FILE* errors, const std::string& file, const char* doing, Step step, int error,
               const char* after)
{
    // Unlike say, this prints error's reason whatever the step's hasReason, and even for 0, so
    // error must belong to the step. With after null the last two strings are empty and the line
    // ends at the bracket.
    std::fprintf(errors, "%s: %s (%s: %s)%s%s\n", file.c_str(), doing, stepWords(step),
                 std::strerror(error), after != nullptr ? "; " : "", after != nullptr ? after : "");
}
