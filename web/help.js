// Help texts of the dashboard page: one entry per panel, opened by its "?" button. Texts are
// Serbian; the page translates them into the interface language through i18n.json.
"use strict";
window.BRONTIX_HELP = {
  onboarding: { title: "Prvo pokretanje", body: [
    "Profil određuje koliko bot rizikuje po trejdu, koliko sme da izgubi u danu i koliko pozicija drži.",
    "Mirno je dobar početak. Profil i svaku vrednost posebno možeš kasnije da promeniš u podešavanjima."] },
  positions: { title: "Otvorene pozicije", body: [
    "Zatvori: zatvara celu poziciju ili njen deo (25% ili 50%).",
    "Zaštiti: pomera stop tako da trejd više ne može mnogo da izgubi.",
    "Zaključaj profit: pomera stop tako da ostane bar upisani iznos dobiti.",
    "Plan izlaska: cilj u dolarima na kom se izlazi, iznos na kom se plan uključuje, najmanje što se čuva i korak zaključavanja.",
    "Grafikon: crta trejd sa ulazom, stopom i ciljem."] },
  mentor: { title: "Mentor", body: [
    "Mentor javlja kad je vreme da se uzme profit, kad profit curi ili posle niza gubitaka.",
    "Dugme šalje tvoj odgovor botu; Ignoriši samo sklanja poruku."] },
  agents: { title: "Tim", body: [
    "Svaka kartica je jedan član tima: izviđač, analitičar, trejder, rizik, izvršilac, bik, medved i timovi pravila.",
    "Žuta tačka znači da radi, zelena da razgovara, siva da čeka."] },
  events: { title: "Događaji", body: ["Sve što je tim uradio ili odlučio, najnovije prvo."] },
  commands: { title: "Komande", body: [
    "Tvoji zahtevi sa table. Bot ih izvršava za par sekundi i ovde upisuje odgovor."] },
  decision: { title: "Poslednja odluka", body: ["Šta je AI tim poslednji put zaključio i zašto."] },
  debate: { title: "Rasprava", body: ["Bik traži razloge za trejd, medved protiv; trejder odlučuje."] },
  lessons: { title: "Lekcije", body: ["Kratke pouke iz pregleda prethodnog dana."] },
  news: { title: "Vesti", body: ["Sažetak tržišta i važne vesti; oko njih bot ne ulazi u nove trejdove."] },
  watch: { title: "Posmatranje", body: ["Poslednje očitavanje svakog tima po instrumentu."] },
  equity: { title: "Kapital", body: ["Kriva kapitala iz uzoraka na svakih pet minuta, poslednjih sedam dana."] },
  stats: { title: "Ukupno", body: ["Profit faktor je zbir dobitaka podeljen zbirom gubitaka; iznad 1 znači zaradu."] },
  trades: { title: "Zatvoreni trejdovi", body: ["Poslednjih 30 zatvorenih trejdova."] },
  desks: { title: "Po timovima", body: ["Rezultat svakog tima i trošak AI pregleda."] },
  review: { title: "AI pregled", body: [
    "Koliko ideja je AI odobrio, a koliko odbio, i kako bi odbijene prošle da su otvorene (praćeno na papiru)."] },
  discipline: { title: "Disciplina", body: [
    "Kad ručno zatvoriš poziciju, bot je prati dalje na papiru. Razlika pokazuje da li je ručno zatvaranje pomoglo."] },
  shadow: { title: "„Samo gledam“", body: ["Instrumenti koje tim prati bez pravih naloga, sa virtuelnim rezultatom."] },
  heatmap: { title: "Dan × sat", body: ["Rezultat zatvorenih trejdova po danu u nedelji i satu zatvaranja (UTC). Zeleno je dobit, crveno gubitak."] },
  weekly: { title: "Nedeljni izveštaj", body: ["Slika nedeljnog izveštaja koja stiže i na Telegram."] },
  backtest: { title: "Mesečni bektest", body: ["Jednom mesečno bot proveri strategije na istoriji poslednjih 12 meseci."] },
  settings: { title: "Podešavanja", body: [
    "Izmene se šalju botu i primenjuju za par sekundi; ako bot neku vrednost odbije, razlog se vidi među komandama.",
    "Profil odjednom postavlja rizik, dnevni stop i broj pozicija."] },
  sol: { title: "Solana", body: ["Papirno trgovanje tokenima: virtuelni novac, tri tima i skener."] },
};
