"""Message translation seen from outside: a dedicated engine started on a
base folder holding a German catalogue prints its messages in German, counts
the languages it loaded, refuses translations whose printf conversions differ
from the message's, follows the system locale when no language is set, and
prints everything unchanged when there is no catalogue."""
import unittest

from harness import READY, Engine, main

GERMAN = r'''# German messages of the engine
msgid ""
msgstr ""
"Content-Type: text/plain; charset=UTF-8\n"
"Plural-Forms: nplurals=2; plural=(n != 1);\n"

msgid "--- Common Initialization Complete ---\n"
msgstr "--- Allgemeine Initialisierung abgeschlossen ---\n"

msgid "%s is read only.\n"
msgstr "%s ist schreibgeschützt.\n"

msgid "Switched language to %s\n"
msgstr "Sprache gewechselt zu %s\n"

#, fuzzy
msgid "usage: reset <variable>\n"
msgstr "Aufruf: reset <Variable>\n"

# a hostile entry: more conversions than the message, and %n
msgid "Unknown command \"%s\"\n"
msgstr "Unbekannter Befehl \"%s\" %s%n\n"

msgid "Writing %s.\n"
msgstr "Schreibe "
"%s.\n"
'''

GERMAN_READY = "--- Allgemeine Initialisierung abgeschlossen ---\n"

GERMAN_GAME = 'msgid "Flag taken"\nmsgstr "Flagge genommen"\n'


def catalogues():
    return {"translation/client/de.po": GERMAN, "translation/game/de.po": GERMAN_GAME}


class Translation(unittest.TestCase):
    def test_chosen_language_translates_engine_messages(self):
        with Engine(args=["+set", "language", "de"], files=catalogues()) as e:
            e.wait_for(GERMAN_READY)
            self.assertIn("Loaded 1 language(s)\n", e.output)
            e.command("set version 1", "version ist schreibgeschützt.\n")
            e.command("writeconfig e2e.cfg", "Schreibe e2e.cfg.\n")
            # fuzzy and refused entries leave the message as it is
            e.command("reset", "usage: reset <variable>\n")
            e.command("nosuchcommand", 'Unknown command "nosuchcommand"\n')
            e.command("trans_languages", '"trans_languages" is:""German" ^7"')
            e.command("trans_encodings", '"trans_encodings" is:""de" ^7"')
            e.command("updatelanguage", "Sprache gewechselt zu German\n")
            e.send("quit")
            self.assertEqual(e.wait(), 0)
            self.assertNotIn("Could not open", e.output)

    def test_without_catalogues_texts_pass_unchanged(self):
        with Engine(args=["+set", "language", "de"]) as e:
            e.wait_for(READY)
            self.assertIn("Loaded 0 language(s)\n", e.output)
            e.command("set version 1", "version is read only.\n")
            e.send("updatelanguage", "quit")
            self.assertEqual(e.wait(), 0)
            self.assertNotIn("Switched language", e.output)

    def test_language_follows_the_locale_and_unknown_ones_fall_back(self):
        env = {"LC_ALL": "", "LC_MESSAGES": "", "LANG": "de_DE.UTF-8", "LANGUAGE": ""}
        with Engine(files=catalogues(), env=env) as e:
            e.wait_for(GERMAN_READY)
            e.command("language", '"language" is:"de_DE^7"')
            e.send("set language fr_FR", "updatelanguage")
            e.wait_for('Language "French" (fr_FR) not found. Default to "English" (en)\n')
            e.command("set version 1", "version is read only.\n")
            e.send("quit")
            self.assertEqual(e.wait(), 0)

    def test_catalogue_problems_are_reported_only_with_language_debug(self):
        files = {"translation/client/de.po": GERMAN + 'msgid "broken\nmsgstr "x"\n',
                 "translation/client/pt_BRxx.po": 'msgid "a"\nmsgstr "b"\n'}
        with Engine(args=["+set", "language", "de", "+set", "language_debug", "1"], files=files) as e:
            e.wait_for(GERMAN_READY)
            e.send("trans_encodings", "quit")
            self.assertEqual(e.wait(), 0)
            self.assertIn("Loaded 2 language(s)\n", e.output)
            self.assertIn('"trans_encodings" is:""de" "pt_BR" ^7"', e.output)
            self.assertIn("^1ERROR: Could not open game translation: de.po\n", e.output)
            self.assertIn("tinygettext: de.po:", e.errors)
            self.assertIn("does not match its printf conversions", e.errors)
        with Engine(args=["+set", "language", "de"], files=files) as e:
            e.wait_for(GERMAN_READY)
            e.send("quit")
            self.assertEqual(e.wait(), 0)
            self.assertNotIn("tinygettext", e.errors)


if __name__ == "__main__":
    main()
