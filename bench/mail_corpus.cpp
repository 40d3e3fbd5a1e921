/*
 * Builds repeatable synthetic mails from three word lists and a table of cumulative frequencies.
 * The constructor fills a vocabulary per language, real words first and syllable-made ones after,
 * and computes one frequency table shared by the three. mail() then seeds a generator from the
 * index alone and draws the fields in a fixed order, calling sentence() for subject and body.
 * Nothing changes after construction, so mails can be asked for in any order. Adding, removing or
 * moving a draw changes the fields drawn after it, and results measured before and after would no
 * longer use the same text.
 */
#include "mail_corpus.h"

#include <algorithm>
#include <cmath>

namespace velta::bench {

namespace {

// The order matters: a word's position is its frequency rank, so the first entries turn up most
// often in the generated text.
const char* const kFrench[] = {
    "le", "la", "de", "et", "un", "une", "pour", "vous", "nous", "est", "dans", "avec", "sur", "pas", "que", "qui",
    "les", "des", "votre", "merci", "bonjour", "facture", "réunion", "projet", "équipe", "demain", "semaine",
    "commande", "livraison", "paiement", "rendez-vous", "document", "rapport", "été", "réponse", "question",
    "dossier", "contrat", "client", "prix", "offre", "mardi", "jeudi", "compte", "accès", "sécurité", "mise",
    "jour", "nouvelle", "version", "envoyé", "reçu", "cordialement", "bien", "à", "très", "plus", "moins",
    "aujourd'hui", "voici", "pièce", "jointe", "numéro", "référence", "délai", "budget", "présentation", "vacances",
    "anniversaire", "collègues", "télétravail", "bureau", "café", "déjeuner", "problème", "solution", "urgent"};
const char* const kEnglish[] = {
    "the", "and", "to", "of", "a", "in", "for", "you", "we", "is", "on", "with", "this", "that", "your", "please",
    "thanks", "hello", "invoice", "meeting", "project", "team", "tomorrow", "week", "order", "delivery", "payment",
    "appointment", "document", "report", "summer", "reply", "question", "folder", "contract", "customer", "price",
    "offer", "tuesday", "thursday", "account", "access", "security", "update", "new", "release", "sent",
    "received", "regards", "best", "very", "more", "less", "today", "here", "attachment", "number", "reference",
    "deadline", "budget", "presentation", "holiday", "birthday", "colleagues", "remote", "office", "coffee",
    "lunch", "problem", "solution", "urgent", "schedule", "review", "feedback", "launch", "quarterly"};
const char* const kGerman[] = {
    "der", "die", "und", "zu", "den", "das", "für", "Sie", "wir", "ist", "mit", "auf", "nicht", "ein", "eine",
    "Ihre", "bitte", "danke", "hallo", "Rechnung", "Besprechung", "Projekt", "Team", "morgen", "Woche",
    "Bestellung", "Lieferung", "Zahlung", "Termin", "Dokument", "Bericht", "Sommer", "Antwort", "Frage", "Ordner",
    "Vertrag", "Kunde", "Preis", "Angebot", "Dienstag", "Donnerstag", "Konto", "Zugang", "Sicherheit",
    "Aktualisierung", "neue", "Version", "gesendet", "erhalten", "Grüße", "freundlichen", "sehr", "mehr",
    "weniger", "heute", "hier", "Anhang", "Nummer", "Referenz", "Frist", "Budget", "Präsentation", "Urlaub",
    "Geburtstag", "Kollegen", "Homeoffice", "Büro", "Kaffee", "Mittagessen", "Problem", "Lösung", "dringend",
    "Überprüfung", "Rückmeldung", "Straße", "Größe", "Schlüssel"};

// The first index is the language, in the order of vocab_. Each row needs all 16 entries, because
// the constructor draws indexes 0 to 15.
const char* const kSyllables[3][16] = {
    {"ra", "mon", "té", "lu", "cha", "ver", "rou", "sel", "pi", "don", "fé", "gar", "nel", "bou", "tri", "sa"},
    {"bar", "ton", "ly", "mer", "sh", "ing", "ro", "ex", "pla", "tor", "win", "dle", "cas", "ven", "ack", "sto"},
    {"ber", "schaf", "ung", "lich", "keit", "stei", "mau", "tor", "heim", "gel", "wär", "kun", "dorf", "ach",
     "zig", "rü"}};
const char* const kFirst[] = {"Anne", "Louis", "Marie", "Paul", "Emma", "John", "Sarah", "Lukas", "Hanna", "Jonas",
                              "Léa", "Jürgen", "Chloé", "Oliver", "Sophie", "Max"};
const char* const kLast[] = {"Martin", "Bernard", "Dubois", "Smith", "Jones", "Taylor", "Müller", "Schmidt",
                             "Weber", "Lefèvre", "Brown", "Fischer", "Moreau", "Wagner", "Clarke", "Roux"};
const char* const kDomains[] = {"example.org", "mail.example.com", "firma.example.de", "societe.example.fr",
                                "shop.example.net", "news.example.com"};
// Repetition sets the weights: INBOX fills four of the seven slots, so about 57% of the mails land
// there.
const char* const kFolders[] = {"INBOX", "INBOX", "INBOX", "INBOX", "Archive", "Sent", "Newsletters"};

// Size of each language's vocabulary, real words included. It must be the same for the three,
// since they share zipf_cdf_.
constexpr std::size_t kVocabulary = 20000;

}  // namespace

// The same seed gives the same words with a given standard library; the distributions' algorithms
// are left to the library, so another one may produce a different corpus.
MailCorpus::MailCorpus(std::uint32_t seed) {
    std::mt19937 rng(seed);
    const std::vector<const char*> real[3] = {std::vector<const char*>(std::begin(kFrench), std::end(kFrench)),
                                              std::vector<const char*>(std::begin(kEnglish), std::end(kEnglish)),
                                              std::vector<const char*>(std::begin(kGerman), std::end(kGerman))};
    for (int l = 0; l < 3; ++l) {
        for (const char* w : real[l]) vocab_[l].emplace_back(w);
        std::uniform_int_distribution<int> syl(0, 15), len(2, 4);
        // Tops up the list with words of two to four syllables, such as "ra" + "mon" = "ramon".
        // Repeats are kept, so a word can hold several ranks.
        while (vocab_[l].size() < kVocabulary) {
            std::string w;
            for (int k = len(rng); k > 0; --k) w += kSyllables[l][syl(rng)];
            vocab_[l].push_back(std::move(w));
        }
    }
    zipf_cdf_.resize(kVocabulary);
    double sum = 0;
    for (std::size_t r = 0; r < kVocabulary; ++r) {
        // Weight 1 / rank^1.05, counted from 1 to avoid dividing by zero: the first word weighs 1,
        // the second about 0.48, the third about 0.32. Running totals are stored, so the table
        // rises steadily.
        sum += 1.0 / std::pow(static_cast<double>(r + 1), 1.05);
        zipf_cdf_[r] = sum;
    }
    // Scales the totals to end at exactly 1, to match the uniform draws in sentence().
    for (double& x : zipf_cdf_) x /= sum;
}

std::string MailCorpus::sentence(std::mt19937& rng, int language, int words) const {
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::string out;
    for (int i = 0; i < words; ++i) {
        // Finds the first rank whose cumulative share reaches the draw. With shares 0.5, 0.8 and
        // 1.0, a draw of 0.6 gives rank 1. The table must stay sorted for this search.
        const auto it = std::lower_bound(zipf_cdf_.begin(), zipf_cdf_.end(), u(rng));
        const auto rank = static_cast<std::size_t>(std::min<std::ptrdiff_t>(it - zipf_cdf_.begin(), kVocabulary - 1));
        // A full stop after each run of 13 words, none at the very end. Zero words give an empty
        // string.
        if (i) out += (i % 13 == 0) ? ". " : " ";
        out += vocab_[language][rank];
    }
    return out;
}

CorpusMail MailCorpus::mail(std::uint32_t i) const {
    // The product wraps at 32 bits, but the multiplier is odd, so different indexes still get
    // different seeds. The corpus seed plays no part here; it affects a mail through the
    // vocabulary alone.
    std::mt19937 rng(i * 2654435761u + 17);
    CorpusMail m;
    m.uid = i + 1;
    m.language = static_cast<int>(i % 3);
    m.account = (i % 5 == 0) ? "acc-2" : "acc-1";
    m.folder = kFolders[rng() % std::size(kFolders)];
    std::string first = kFirst[rng() % std::size(kFirst)], last = kLast[rng() % std::size(kLast)];
    m.from_name = first + " " + last;
    // Accents stay in the local part, as in "Jürgen.Müller@…", so code reading these addresses
    // meets non-ASCII ones.
    m.from_addr = first + "." + last + "@" + kDomains[rng() % std::size(kDomains)];
    // Starts with the index, so ids are unique within a corpus whatever the random part is.
    m.message_id = "<" + std::to_string(i) + "." + std::to_string(rng()) + "@bench.example>";
    // Five minutes apart, in index order: 100,000 mails span about 347 days. The cast comes before
    // the multiplication, which would otherwise wrap at 32 bits for large indexes.
    m.date = 1600000000 + static_cast<std::int64_t>(i) * 300;
    std::uniform_int_distribution<int> subject_len(3, 9), body_len(60, 600);
    m.subject = sentence(rng, m.language, subject_len(rng));
    const std::string body = sentence(rng, m.language, body_len(rng));
    // One mail in three on average. Exactly one of the two bodies is set; the other stays empty.
    // The body goes into the HTML unescaped, which works because the vocabulary has no "<" or "&".
    if (rng() % 3 == 0) {
        m.body_html = "<html><head><style>p{margin:0}</style></head><body><p>" + body +
                      "</p><p>&copy; 2024 &amp; <b>" + m.from_name + "</b></p></body></html>";
    } else {
        m.body_text = body + "\n\n-- \n" + m.from_name;
    }
    return m;
}

}  // namespace velta::bench
